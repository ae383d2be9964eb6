#include "textio/byte_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace reljoiner {
namespace {

constexpr std::size_t kSinkBuffer = 1 << 20;
// Pieces this large skip the buffer: copying them first would buy nothing.
constexpr std::size_t kDirectWrite = 64 << 10;

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { close(); }

bool UniqueFd::close() {
  if (fd_ < 0) return true;
  const int rc = ::close(release());
  // After EINTR Linux has released the descriptor already; retrying could
  // close someone else's.
  return rc == 0 || errno == EINTR;
}

std::ptrdiff_t FdSource::read(std::span<char> buf) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

std::size_t FdSource::sizeHint() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
  return static_cast<std::size_t>(st.st_size);
}

FdSink::FdSink(UniqueFd fd, bool line_flush)
    : owned_(std::move(fd)), fd_(owned_.get()), line_flush_(line_flush) {
  buf_.reserve(kSinkBuffer);
}

FdSink::FdSink(int borrowed_fd, bool line_flush) : fd_(borrowed_fd), line_flush_(line_flush) {
  buf_.reserve(kSinkBuffer);
}

FdSink::~FdSink() { flush(); }

bool FdSink::write(std::string_view bytes) {
  if (failed_) return false;
  if (line_flush_) {
    const auto lastBreak = bytes.rfind('\n');
    if (lastBreak != std::string_view::npos) {
      buf_.append(bytes.substr(0, lastBreak + 1));
      bytes.remove_prefix(lastBreak + 1);
      if (!flush()) return false;
    }
  }
  if (bytes.size() >= kDirectWrite) return flush() && writeOut(bytes);
  if (buf_.size() + bytes.size() > kSinkBuffer && !flush()) return false;
  buf_.append(bytes);
  return true;
}

bool FdSink::prepare() {
  if (emptyPending_) {
    emptyPending_ = false;
    if (::ftruncate(fd_, 0) != 0) failed_ = true;
  }
  return !failed_;
}

bool FdSink::writeCopyOf(int fd, std::uint64_t offset, std::string_view bytes) {
  if (line_flush_ || !flush()) return write(bytes);
  // The kernel copies page cache to page cache: the bytes never pass through
  // this process. Where it cannot (another file system, a device, a pipe),
  // the rest goes out by plain writes.
  auto in = static_cast<loff_t>(offset);
  while (!bytes.empty()) {
    const ssize_t n = ::copy_file_range(fd, &in, fd_, nullptr, bytes.size(), 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == ENOSPC || errno == EIO || errno == EDQUOT || errno == EFBIG)) {
        failed_ = true;
        return false;
      }
      return writeOut(bytes);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool FdSink::flush() {
  if (failed_) return false;
  const bool ok = writeOut(buf_);
  buf_.clear();
  return ok;
}

bool FdSink::writeOut(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool FdSink::close() {
  const bool flushed = flush();
  const bool closed = owned_.close();
  if (!closed) failed_ = true;
  return flushed && closed;
}

std::ptrdiff_t StringSource::read(std::span<char> buf) {
  std::size_t n = std::min(buf.size(), text_.size());
  if (chunk_ != 0) n = std::min(n, chunk_);
  std::memcpy(buf.data(), text_.data(), n);
  text_.remove_prefix(n);
  return static_cast<std::ptrdiff_t>(n);
}

}  // namespace reljoiner
