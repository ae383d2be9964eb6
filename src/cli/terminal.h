#ifndef RELJOINER_CLI_TERMINAL_H_
#define RELJOINER_CLI_TERMINAL_H_

// TerminalConsole: the program's real console, standard output and input.
//
// Output is buffered in large blocks and, when standard output is a terminal,
// flushed at every line break as well. The pause prompts and waits for one
// key press (no Enter needed, not echoed) when standard input is a terminal,
// and does nothing otherwise, so scripts and CI never block.

#include <string_view>

#include "cli/driver.h"
#include "textio/byte_io.h"

namespace reljoiner {

inline constexpr char kPausePrompt[] = "Nyomjon meg egy billentyut a folytatashoz . . .";

class TerminalConsole : public Console {
 public:
  TerminalConsole();

  bool write(std::string_view bytes) override { return out_.write(bytes); }
  bool flush() override { return out_.flush(); }
  bool failed() const override { return out_.failed(); }
  void pause() override;

 private:
  FdSink out_;
};

}  // namespace reljoiner

#endif  // RELJOINER_CLI_TERMINAL_H_
