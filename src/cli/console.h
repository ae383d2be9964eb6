#ifndef RELJOINER_CLI_CONSOLE_H_
#define RELJOINER_CLI_CONSOLE_H_

// Console: where the echo and the messages go, and how the program waits
// for the user. The real one is TerminalConsole (terminal.h); tests and the
// fuzzer run the whole program in memory through their own.

#include <string_view>

#include "textio/byte_io.h"

namespace reljoiner {

class Console : public ByteSink {
 public:
  // Flushes what was written, then waits for the user (or not at all where
  // nobody can answer).
  virtual void pause() = 0;
  // Writes a line of diagnostics (see textio/diagnostics.h) to standard
  // error, after what was written to the console so far. Nothing else
  // depends on it: a failing or closed standard error changes nothing.
  virtual void writeError(std::string_view line) { (void)line; }
  // Shows a line of progress for a person waiting at a terminal, in place
  // of the one shown before (an empty line clears it); nothing where no one
  // watches (standard error not a terminal, or standard output one, which
  // the echo fills).
  virtual void showProgress(std::string_view line) { (void)line; }
};

}  // namespace reljoiner

#endif  // RELJOINER_CLI_CONSOLE_H_
