// The parts of the seam that are the same on every platform: ownership.

#include <utility>

#include "port/file.h"
#include "port/mapping.h"

namespace reljoiner::port {

File::File(File&& other) noexcept
    : native_(std::exchange(other.native_, kInvalid)),
      owned_(std::exchange(other.owned_, false)),
      writeShared_(std::exchange(other.writeShared_, false)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Closes the handle held so far, which the next line would otherwise overwrite and leak. The
    // result is dropped, so a caller that must learn of a failed write calls close() itself first.
    close();
    native_ = std::exchange(other.native_, kInvalid);
    owned_ = std::exchange(other.owned_, false);
    writeShared_ = std::exchange(other.writeShared_, false);
  }
  return *this;
}

File::~File() { close(); }

MappedFile::MappedFile() = default;

// Moving a string_view only copies it, so the exchange is what empties other and keeps two objects
// from naming one mapping.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : bytes_(std::exchange(other.bytes_, {})), guard_(std::move(other.guard_)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // Takes over the current mapping, so that ~MappedFile runs on it as this block ends, after the
    // new one is in place.
    MappedFile old(std::move(*this));
    bytes_ = std::exchange(other.bytes_, {});
    guard_ = std::move(other.guard_);
  }
  return *this;
}

}  // namespace reljoiner::port
