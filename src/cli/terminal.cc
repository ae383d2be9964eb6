#include "cli/terminal.h"

#include <array>
#include <string>
#include <string_view>

#include "base/out_of_memory.h"
#include "cli/diagnostic_text.h"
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

namespace {

// Writes standard error's line for running out of memory before the run
// began, from a buffer on the stack: for a process whose heap could not
// even spare that. The input's name shows every byte but printable ASCII as
// \xNN (stricter than a note's, which keeps UTF-8 text).
void writeStartLineWithoutHeap(std::string_view input) {
  const port::File err = port::File::standardError();
  std::array<char, 256> buffer;
  std::size_t used = 0;
  const auto put = [&](std::string_view text) {
    for (const char c : text) {
      if (used == buffer.size()) {
        (void)err.writeText(std::string_view(buffer.data(), used));
        used = 0;
      }
      buffer[used++] = c;
    }
  };
  put("reljoiner: ");
  for (const char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      put(std::string_view(&c, 1));
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
    put(std::string_view(escaped, sizeof escaped));
  }
  put(": ");
  put(kStartMemoryText);
  put(port::kLineBreak);
  (void)err.writeText(std::string_view(buffer.data(), used));
}

}  // namespace

int failWithoutMemory(std::string_view input, StartHeap heap) {
  const port::File out = port::File::standardOutput();
  std::string_view message = kMemoryMessage;
  message.remove_suffix(1);  // its "\n", written as the platform's line break
  (void)(out.write(message) && out.write(port::kLineBreak));
  MemoryReserve::giveBack();
  if (!input.empty() && heap == StartHeap::kNone) writeStartLineWithoutHeap(input);
  if (!input.empty() && heap == StartHeap::kUsable) {
    (void)ranOutOfMemory([&] {
      std::string line = diagnosticLine(input, 0, kStartMemoryText);
      line.pop_back();  // its "\n", written as the platform's line break
      line.append(port::kLineBreak);
      (void)port::File::standardError().writeText(line);
    });
  }
  port::pauseForKey(kPausePrompt);
  return kExitMemory;
}

}  // namespace reljoiner
