#ifndef RELJOINER_CLI_DRIVER_H_
#define RELJOINER_CLI_DRIVER_H_

// The program's run from its arguments to its exit status: check the command
// line, open the files, echo the input to the console and the output file,
// read the query, fold its tables left to right by natural join, write the
// result block after the echo, and pause at the fixed points.
//
// Everything the user sees goes through a Console, so tests and the fuzzer can
// run the whole program in memory and count its pauses. Nothing here exits the
// process; main turns the returned status into the exit status.

#include <span>
#include <string>

#include "textio/byte_io.h"
#include "textio/input_text.h"

namespace reljoiner {

// Where the echo and the messages go, and how the program waits for the user.
class Console : public ByteSink {
 public:
  // Flushes what was written, then waits for the user (or not at all where
  // nobody can answer).
  virtual void pause() = 0;
};

enum ExitStatus : int {
  kExitOk = 0,
  kExitUsage = 1,      // wrong number of arguments
  kExitFile = 2,       // a file cannot be opened, read or written
  kExitMalformed = 3,  // the input does not follow the file format
  kExitMemory = 4,     // not enough memory for the run
};

inline constexpr char kUsageMessage[] =
    "Helytelen hasznalat! Helyesen: reljoiner.exe <infile_name> <outfile_name>\n";
inline constexpr char kInputMessage[] = "Az inputfajl nem elerheto!\n";
inline constexpr char kOutputMessage[] = "Az outputfajlt nem lehet letrehozni!\n";
inline constexpr char kMalformedMessage[] = "Az inputfajl formatuma hibas!\n";
inline constexpr char kWriteMessage[] = "Az outputfajl irasa nem sikerult!\n";
inline constexpr char kMemoryMessage[] = "Nincs eleg memoria a feldolgozashoz!\n";

// Runs the program; `args` holds argv, the program name included. Prints each
// failure's message and pauses once for it; a complete run pauses once per
// join and once after the output file has been closed.
int runReljoiner(std::span<const std::string> args, Console& console);

enum class QueryStatus {
  kDone,
  kMalformed,
  kInputFailed,
  kOutputFailed,
  kOutOfMemory,  // runReljoiner's own: runQuery throws std::bad_alloc instead
};

// The part of a run that needs no files: echoes `input` to `output` and the
// console (on a second thread, beside the reading of the query), reads the
// query and writes its result block to `output`, pausing before each join. Does not print messages
// nor make the final pause. Throws std::bad_alloc when memory runs out.
QueryStatus runQuery(const InputText& input, Console& console, ByteSink& output);
// The same for an input still to be read.
QueryStatus runQuery(ByteSource& input, Console& console, ByteSink& output);

}  // namespace reljoiner

#endif  // RELJOINER_CLI_DRIVER_H_
