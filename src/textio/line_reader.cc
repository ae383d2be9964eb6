/*
 * Splits a byte source into lines over one buffer, where pos_ and end_ bound the bytes read but
 * not yet handed out. The public calls search that window and, when it holds no match, have
 * refill() shift it to the front and append a block. Lines are views into the buffer, so a later
 * call that refills may overwrite them.
 */
#include "textio/line_reader.h"

#include <algorithm>
#include <cstring>

namespace reljoiner {
namespace {

constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kSmallest = 4096;

// A small input gets a buffer to its size, so that small runs stay cheap.
std::size_t initialSize(std::size_t hint) {
  if (hint == 0 || hint >= kBlock) return kBlock;
  // The extra byte leaves room for the read that finds the end: a hint of 10000 gives 10001 bytes,
  // so a full buffer is not doubled just to read nothing.
  return hint < kSmallest ? kSmallest : hint + 1;
}

}  // namespace

LineReader::LineReader(ByteSource& source, ByteSink* tee)
    : source_(source), tee_(tee), buf_(initialSize(source.sizeHint())) {}

std::optional<std::size_t> LineReader::refill() {
  if (eof_) return std::nullopt;
  const std::size_t moved = pos_;
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  // Only a line longer than the buffer makes it grow.
  if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
  const std::ptrdiff_t n = source_.read(std::span<char>(buf_).subspan(end_));
  // End and error both set eof_, so the source is not read again; unread bytes stay in the window.
  if (n <= 0) {
    eof_ = true;
    failed_ = n < 0;
    return std::nullopt;
  }
  const auto got = static_cast<std::size_t>(n);
  if (tee_ != nullptr) tee_->write(std::string_view(buf_.data() + end_, got));
  end_ += got;
  return moved;
}

std::string_view LineReader::take(std::size_t end, std::size_t next) {
  std::string_view line(buf_.data() + pos_, end - pos_);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  pos_ = next;
  return line;
}

bool LineReader::nextLine(std::string_view& line) {
  std::size_t scan = pos_;
  for (;;) {
    const void* hit = std::memchr(buf_.data() + scan, '\n', end_ - scan);
    if (hit != nullptr) {
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - buf_.data());
      line = take(at, at + 1);
      return true;
    }
    // Kept relative to pos_, which refill() resets: with pos_ 100 and end_ 130, the search resumes
    // at 30, not rescanning a long line.
    const std::size_t scanned = end_ - pos_;
    if (!refill()) {
      // Input ending in "\n" yields no extra empty line; leftover bytes form a last line.
      if (pos_ == end_) {
        line = {};
        return false;
      }
      line = take(end_, end_);
      return true;
    }
    scan = pos_ + scanned;
  }
}

bool LineReader::skipPast(char delim) {
  for (;;) {
    const void* hit = std::memchr(buf_.data() + pos_, delim, end_ - pos_);
    if (hit != nullptr) {
      pos_ = static_cast<std::size_t>(static_cast<const char*>(hit) - buf_.data()) + 1;
      return true;
    }
    // Dropping the searched bytes first keeps the buffer from growing, however far the delimiter
    // is.
    pos_ = end_;
    if (!refill()) return false;
  }
}

std::optional<std::size_t> LineReader::countUntil(char delim, char counted) {
  std::size_t count = 0;
  for (;;) {
    const char* begin = buf_.data() + pos_;
    const void* hit = std::memchr(begin, delim, end_ - pos_);
    const char* stop = hit != nullptr ? static_cast<const char*>(hit) : buf_.data() + end_;
    count += static_cast<std::size_t>(std::count(begin, stop, counted));
    if (hit != nullptr) {
      pos_ = static_cast<std::size_t>(stop - buf_.data()) + 1;
      return count;
    }
    pos_ = end_;
    if (!refill()) return std::nullopt;
  }
}

void LineReader::drain() {
  pos_ = end_;
  while (refill()) pos_ = end_;
}

}  // namespace reljoiner
