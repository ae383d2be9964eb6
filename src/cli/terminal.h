#ifndef RELJOINER_CLI_TERMINAL_H_
#define RELJOINER_CLI_TERMINAL_H_

// TerminalConsole: the program's real console, standard output and input.
//
// Output is buffered in large blocks and, when standard output is a terminal,
// flushed at every line break as well. The pause waits for one key press
// where someone can answer (see port/process.h) and does nothing otherwise,
// so scripts and CI never block.

#include <cstddef>

#include "cli/console.h"
#include "textio/byte_io.h"

namespace reljoiner {

inline constexpr char kPausePrompt[] = "Nyomjon meg egy billentyut a folytatashoz . . .";

class TerminalConsole : public Console {
 public:
  TerminalConsole();

  void write(std::string_view bytes) override { out_.write(bytes); }
  void flush() override { out_.flush(); }
  bool failed() const override { return out_.failed(); }
  void pause() override;
  void writeError(std::string_view line) override;
  void showProgress(std::string_view line) override;

 private:
  FileSink out_;
  // Whether anyone can answer a pause: asked once, since a fold of very
  // many tables pauses before each join, and asking is a system call.
  const bool pauses_;
  // Whether a progress line shows (asked once), and how long the one shown is.
  const bool showsProgress_;
  std::size_t progressShown_ = 0;
};

// Shows the memory message and pauses without the memory a console needs,
// for a process that could not set one up; returns the exit status. With
// the input's name, standard error says that memory ran out before the run
// began: made on the heap (from what MemoryReserve gives back), or, for a
// process whose heap could not spare a few hundred KB at start, where no
// exception could even be thrown, without it.
enum class StartHeap { kUsable, kNone };
int failWithoutMemory(std::string_view input, StartHeap heap);

}  // namespace reljoiner

#endif  // RELJOINER_CLI_TERMINAL_H_
