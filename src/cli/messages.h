#ifndef RELJOINER_CLI_MESSAGES_H_
#define RELJOINER_CLI_MESSAGES_H_

// What a run ends with: the process exit statuses and the messages shown for
// them on the console, each followed by one pause.

namespace reljoiner {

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

}  // namespace reljoiner

#endif  // RELJOINER_CLI_MESSAGES_H_
