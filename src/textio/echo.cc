#include "textio/echo.h"

namespace reljoiner {

void EchoSink::emit(std::string_view bytes) {
  if (bytes.empty()) return;
  file_.write(bytes);
  console_.write(bytes);
}

bool EchoSink::write(std::string_view bytes) {
  if (bytes.empty()) return true;
  // A "\r" at the end of the previous piece is part of a line break only if
  // this piece starts with "\n".
  if (pendingCr_ && bytes.front() != '\n') emit("\r");
  pendingCr_ = false;
  for (;;) {
    const auto cr = bytes.find('\r');
    if (cr == std::string_view::npos) break;
    if (cr + 1 == bytes.size()) {
      emit(bytes.substr(0, cr));
      pendingCr_ = true;
      return true;
    }
    const bool lineBreak = bytes[cr + 1] == '\n';
    emit(bytes.substr(0, lineBreak ? cr : cr + 1));
    bytes.remove_prefix(cr + 1);
  }
  emit(bytes);
  return true;
}

void EchoSink::writeInput(std::string_view input, int fd) {
  if (fd < 0 || input.find('\r') != std::string_view::npos) {
    write(input);
    return;
  }
  file_.writeCopyOf(fd, 0, input);
  console_.write(input);
}

bool EchoSink::flush() {
  const bool file = file_.flush();
  const bool console = console_.flush();
  return file && console;
}

void EchoSink::finish() {
  // A "\r" that is the input's last byte belongs to its line break.
  pendingCr_ = false;
  emit("\n");
}

}  // namespace reljoiner
