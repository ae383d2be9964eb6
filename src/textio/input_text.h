#ifndef RELJOINER_TEXTIO_INPUT_TEXT_H_
#define RELJOINER_TEXTIO_INPUT_TEXT_H_

// InputText: the whole input as one read-only run of bytes, which the tables
// read from it point into instead of copying their cells.
//
// A regular file is mapped: its pages come straight from the page cache, which
// costs a small fraction of copying them into fresh memory. Anything else
// (a pipe, a terminal, a source in memory) is read to its end into a buffer.
//
// REQUIRES: a mapped file is not truncated while its InputText lives (reading
// a page past the new end would stop the process with SIGBUS, as for any
// program that maps its input).

#include <cstddef>
#include <string_view>
#include <utility>

#include "table/pod_buffer.h"
#include "textio/byte_io.h"

namespace reljoiner {

class InputText {
 public:
  // Maps `fd` when it is a non-empty regular file, keeping it open; reads it
  // otherwise.
  static InputText fromFd(UniqueFd fd);
  // Reads `source` to its end.
  static InputText read(ByteSource& source);

  InputText() = default;
  InputText(InputText&& other) noexcept;
  InputText& operator=(InputText other) noexcept;
  InputText(const InputText&) = delete;
  ~InputText();

  std::string_view text() const { return text_; }
  // True when reading failed; text() then holds what was read before.
  bool readFailed() const { return failed_; }
  // The mapped file (which text() holds from its start), or -1 when the
  // input was read.
  int fd() const { return fd_.get(); }

 private:
  PodBuffer<char> owned_;
  UniqueFd fd_;
  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  std::string_view text_;
  bool failed_ = false;
};

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_INPUT_TEXT_H_
