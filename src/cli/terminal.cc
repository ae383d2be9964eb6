#include "cli/terminal.h"

#include "port/process.h"

namespace reljoiner {

TerminalConsole::TerminalConsole()
    : out_(port::File::standardOutput(), port::File::standardOutput().isTerminal()) {}

void TerminalConsole::pause() {
  out_.flush();
  port::pauseForKey(kPausePrompt);
}

}  // namespace reljoiner
