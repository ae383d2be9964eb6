#include "cli/terminal.h"

#include <string>
#include <string_view>

#include "cli/messages.h"
#include "port/file.h"
#include "port/process.h"

namespace reljoiner {

TerminalConsole::TerminalConsole()
    : out_(port::File::standardOutput(), port::File::standardOutput().isTerminal()),
      pauses_(port::File::standardInput().isTerminal()),
      showsProgress_(port::File::standardError().isTerminal() &&
                     !port::File::standardOutput().isTerminal()) {}

void TerminalConsole::showProgress(std::string_view line) {
  if (!showsProgress_ || (line.empty() && progressShown_ == 0)) return;
  // Back to the line's start, the text, the rest of the old line blanked
  // (spaces: every console takes them), and back after the text when the
  // line is cleared.
  std::string text = "\r";
  text.append(line);
  if (progressShown_ > line.size()) text.append(progressShown_ - line.size(), ' ');
  if (line.empty()) text.push_back('\r');
  (void)port::File::standardError().writeText(text);
  progressShown_ = line.size();
}

void TerminalConsole::writeError(std::string_view line) {
  showProgress({});
  // Standard output first, so that the two never interleave on a terminal.
  out_.flush();
  // A line of text, with the platform's line break; on a Windows console,
  // in its own characters.
  std::string text;
  text.reserve(line.size() + 1);
  for (const char c : line) {
    if (c == '\n') {
      text.append(port::kLineBreak);
    } else {
      text.push_back(c);
    }
  }
  (void)port::File::standardError().writeText(text);
}

void TerminalConsole::pause() {
  out_.flush();
  if (pauses_) port::pauseForKey(kPausePrompt);
}

int failWithoutMemory() {
  const port::File out = port::File::standardOutput();
  std::string_view message = kMemoryMessage;
  message.remove_suffix(1);  // its "\n", written as the platform's line break
  (void)(out.write(message) && out.write(port::kLineBreak));
  port::pauseForKey(kPausePrompt);
  return kExitMemory;
}

}  // namespace reljoiner
