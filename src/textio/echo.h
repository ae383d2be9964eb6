#ifndef RELJOINER_TEXTIO_ECHO_H_
#define RELJOINER_TEXTIO_ECHO_H_

// EchoSink: copies the input text, as it streams past, to the output file and
// the console, line by line as the program's echo shows it: each line followed
// by "\n", with a Windows "\r\n" line break (or a "\r" as the very last byte)
// written as "\n". finish() then adds the one extra line break that ends every
// echo, whether or not the input ended with one:
//
//   "a\nb\n"   ->  "a\nb\n\n"
//   "a\r\nb"   ->  "a\nb\n"
//   ""         ->  "\n"

#include <string_view>

#include "textio/byte_io.h"

namespace reljoiner {

class EchoSink : public ByteSink {
 public:
  // REQUIRES: both sinks outlive the EchoSink.
  EchoSink(ByteSink& file, ByteSink& console) : file_(file), console_(console) {}

  bool write(std::string_view bytes) override;
  // Echoes the whole input at once; `fd` is the file it was mapped from, or
  // -1. An input without a "\r" goes to the file sink as a copy of that file.
  void writeInput(std::string_view input, int fd);
  bool flush() override;
  // Call once, at the end of the input.
  void finish();

 private:
  void emit(std::string_view bytes);

  ByteSink& file_;
  ByteSink& console_;
  bool pendingCr_ = false;  // the last byte seen was a "\r"
};

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_ECHO_H_
