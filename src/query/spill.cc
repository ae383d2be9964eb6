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
    file_.dropCached(consumed_, unread_);
    consumed_ += unread_;
    unread_ = 0;
  }
  const std::size_t room = left < bufferBytes_ ? bufferBytes_ - left : left;
  buffer_.resizeForOverwrite(left + room);
  const std::ptrdiff_t n = file_.read(std::span<char>(buffer_.data() + left, room));
  if (n <= 0) {
    if (n < 0) folder_->fail(port::lastError());
    buffer_.resizeForOverwrite(left);
    atEnd_ = true;
    return false;
  }
  buffer_.resizeForOverwrite(left + static_cast<std::size_t>(n));
  return true;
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
  block.resizeForOverwrite(0);
  for (;;) {
    const std::size_t available = buffer_.size() - unread_;
    const char* const begin = buffer_.data() + unread_;
    // Whole lines only: up to the last line break among the bytes taken.
    const std::size_t room = target > block.size() ? target - block.size() : 0;
    std::size_t take = std::min(available, room);
    while (take > 0 && begin[take - 1] != '\n') --take;
    if (take == 0 && block.empty() && available > 0) {
      // One line longer than the target: that line alone, once it is whole.
      const void* const newline = std::memchr(begin, '\n', available);
      if (newline != nullptr)
        take = static_cast<std::size_t>(static_cast<const char*>(newline) - begin) + 1;
    }
    block.append(begin, take);
    unread_ += take;
    // Full, or the next line would pass the target.
    if (block.size() >= target || (!block.empty() && room < available)) return true;
    if (!fill()) return !block.empty();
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
  consumed_ = 0;
  atEnd_ = false;
}

}  // namespace reljoiner
