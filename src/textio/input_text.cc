#include "textio/input_text.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <array>
#include <span>

namespace reljoiner {

InputText InputText::fromFd(UniqueFd file) {
  const int fd = file.get();
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    // Populated up front: one call backs the whole file instead of a page
    // fault per page as it is first read.
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p != MAP_FAILED) {
      InputText input;
      input.fd_ = std::move(file);
      input.mapping_ = p;
      input.mappingSize_ = size;
      input.text_ = std::string_view(static_cast<const char*>(p), size);
      return input;
    }
  }
  FdSource source(fd);
  return read(source);
}

InputText InputText::read(ByteSource& source) {
  InputText input;
  // Where the size is known the bytes go straight into a buffer of that size;
  // past it (or when it is unknown) through a block on the stack, so that
  // finding the end of the input grows nothing.
  const std::size_t expected = source.sizeHint();
  input.owned_.reserve(expected);
  std::array<char, 64 << 10> block;
  for (;;) {
    const std::size_t used = input.owned_.size();
    std::ptrdiff_t n = 0;
    if (used < expected) {
      input.owned_.resizeForOverwrite(expected);
      n = source.read(std::span<char>(input.owned_.data() + used, expected - used));
      input.owned_.resizeForOverwrite(used + static_cast<std::size_t>(n > 0 ? n : 0));
    } else {
      n = source.read(block);
      if (n > 0) input.owned_.append(block.data(), static_cast<std::size_t>(n));
    }
    if (n < 0) input.failed_ = true;
    if (n <= 0) break;
  }
  input.text_ = std::string_view(input.owned_.data(), input.owned_.size());
  return input;
}

InputText::InputText(InputText&& other) noexcept
    : owned_(std::move(other.owned_)),
      fd_(std::move(other.fd_)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mappingSize_(std::exchange(other.mappingSize_, 0)),
      text_(std::exchange(other.text_, {})),
      failed_(other.failed_) {}

InputText& InputText::operator=(InputText other) noexcept {
  std::swap(owned_, other.owned_);
  std::swap(fd_, other.fd_);
  std::swap(mapping_, other.mapping_);
  std::swap(mappingSize_, other.mappingSize_);
  std::swap(text_, other.text_);
  std::swap(failed_, other.failed_);
  return *this;
}

InputText::~InputText() {
  if (mapping_ != nullptr) ::munmap(mapping_, mappingSize_);
}

}  // namespace reljoiner
