#include "query/spill.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

namespace reljoiner {

port::File SpillFolder::create() {
  if (failed()) return port::File();
  port::File file = port::File::createTemporary(path_);
  if (!file.valid()) fail(port::lastError());
  return file;
}

void SpillFolder::fail(int error) {
  if (failed_.exchange(true)) return;
  error_ = error;
}

SpillWriter::SpillWriter(SpillFolder& folder, std::size_t bufferBytes)
    : folder_(&folder),
      file_(folder.create()),
      bufferBytes_(std::max<std::size_t>(bufferBytes, 1)) {
  buffer_.reserve(bufferBytes_ + (bufferBytes_ >> 2));
}

void SpillWriter::flush() {
  if (buffer_.empty()) return;
  const std::string_view bytes(buffer_.data(), buffer_.size());
  if (!file_.valid() || folder_->failed()) {
    folder_->fail(0);
  } else if (!file_.write(bytes)) {
    folder_->fail(port::lastError());
  } else {
    // These pages start on their way to the disk: clean, they are the
    // kernel's to drop when memory is short, and read back from memory
    // where it is not.
    file_.writeBehind(written_, bytes.size());
  }
  written_ += bytes.size();
  buffer_.resizeForOverwrite(0);
}

port::File SpillWriter::finish() {
  flush();
  buffer_ = PodBuffer<char>();
  if (folder_->failed() || !file_.rewind()) {
    folder_->fail(port::lastError());
    return port::File();
  }
  return std::move(file_);
}

SpillReader::SpillReader(SpillFolder& folder, port::File file, std::size_t bufferBytes)
    : folder_(&folder),
      file_(std::move(file)),
      bufferBytes_(std::max<std::size_t>(bufferBytes, 64)) {
  if (!file_.valid()) atEnd_ = true;
  buffer_.reserve(bufferBytes_);
}

bool SpillReader::fill() {
  if (atEnd_) return false;
  // The unread bytes move to the front, and the room behind them is read
  // into: the buffer's own size, more only for a line longer than that.
  const std::size_t left = buffer_.size() - unread_;
  if (unread_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + unread_, left);
    unread_ = 0;
  }
  const std::size_t room = left < bufferBytes_ ? bufferBytes_ - left : left;
  buffer_.resizeForOverwrite(left + room);
  const std::size_t n = readInto(buffer_.data() + left, room);
  buffer_.resizeForOverwrite(left + n);
  return n > 0;
}

std::size_t SpillReader::readInto(char* to, std::size_t room) {
  const std::ptrdiff_t n = file_.read(std::span<char>(to, room));
  if (n <= 0) {
    if (n < 0) folder_->fail(port::lastError());
    atEnd_ = true;
    return 0;
  }
  // What is read is held here now: its pages can go.
  file_.dropCached(read_, static_cast<std::uint64_t>(n));
  read_ += static_cast<std::uint64_t>(n);
  return static_cast<std::size_t>(n);
}

bool SpillReader::nextLine(std::string_view& line) {
  std::size_t searched = unread_;
  for (;;) {
    const char* const from = buffer_.data() + searched;
    const void* const newline =
        buffer_.size() > searched ? std::memchr(from, '\n', buffer_.size() - searched) : nullptr;
    if (newline != nullptr) {
      const char* const end = static_cast<const char*>(newline);
      line = std::string_view(buffer_.data() + unread_,
                              static_cast<std::size_t>(end - (buffer_.data() + unread_)));
      unread_ = static_cast<std::size_t>(end - buffer_.data()) + 1;
      return true;
    }
    const std::size_t seen = buffer_.size() - unread_;
    if (!fill()) return false;  // the files hold whole lines only
    searched = seen;            // fill() moved the unread bytes to the front
  }
}

bool SpillReader::nextLines(std::size_t target, PodBuffer<char>& block) {
  // The bytes read ahead last time, then the file's read straight into the
  // block: a block is most of what is read, and is copied no more.
  block.resizeForOverwrite(0);
  const std::size_t ahead = buffer_.size() - unread_;
  block.append(buffer_.data() + unread_, ahead);
  buffer_.resizeForOverwrite(0);
  unread_ = 0;
  for (;;) {
    // Whole lines only: the bytes past the block's last line break are the
    // next block's.
    const char* const begin = block.data();
    std::size_t end = block.size();
    while (end > 0 && begin[end - 1] != '\n') --end;
    const bool full = end > 0 && block.size() >= target;
    if (full || atEnd_) {
      buffer_.append(begin + end, block.size() - end);
      block.resizeForOverwrite(end);
      return end > 0;
    }
    const std::size_t size = block.size();
    const std::size_t room = std::max(target - std::min(target, size), bufferBytes_);
    block.resizeForOverwrite(size + room);
    block.resizeForOverwrite(size + readInto(block.data() + size, room));
  }
}

void SpillReader::rewind() {
  if (!file_.valid()) return;
  if (!file_.rewind()) {
    folder_->fail(port::lastError());
    return;
  }
  buffer_.resizeForOverwrite(0);
  unread_ = 0;
  read_ = 0;
  atEnd_ = false;
}

}  // namespace reljoiner
