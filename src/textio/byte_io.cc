#include "textio/byte_io.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/copy_bytes.h"
#include "base/memory_budget.h"
#include "textio/newlines.h"

namespace reljoiner {
namespace {

// What a sink gathers of small writes before it writes them. Large pieces
// (the result's, the echo's) skip it: a run under a tight memory limit need
// not hold a megabyte for each of its two sinks.
constexpr std::size_t kSinkBuffer = 64 << 10;
// Pieces this large skip the buffer: copying them first would buy nothing.
constexpr std::size_t kDirectWrite = 64 << 10;

}  // namespace

bool appendWithLineBreaks(PodBuffer<char>& out, std::string_view text, std::string_view lineBreak) {
  if (text.empty()) return false;  // out may have no block yet to copy into
  const std::size_t start = out.size();
  out.resizeForOverwrite(start + text.size() * std::max<std::size_t>(lineBreak.size(), 1));
  char* to = out.data() + start;
  std::size_t from = 0;  // the first byte of text not yet copied
  forEachNewline(text, 0, [&](std::size_t at) {
    copyBytes(to, text.data() + from, at - from);
    to += at - from;
    copyBytes(to, lineBreak.data(), lineBreak.size());
    to += lineBreak.size();
    from = at + 1;
    return true;
  });
  copyBytes(to, text.data() + from, text.size() - from);
  to += text.size() - from;
  out.resizeForOverwrite(static_cast<std::size_t>(to - out.data()));
  return from > 0;
}

std::size_t FileSource::sizeHint() const {
  port::FileInfo info;
  if (!file_.info(info) || info.kind != port::FileKind::kRegular) return 0;
  return static_cast<std::size_t>(info.size);
}

FileSink::FileSink(port::File file, bool lineFlush)
    : file_(std::move(file)), lineFlush_(lineFlush) {
  buf_.reserve(kSinkBuffer);
}

FileSink::~FileSink() { flush(); }

void FileSink::write(std::string_view bytes) {
  if (failed_) return;
  // Charged as the bytes come, not as the buffer goes out: a flush may be
  // the destructor's, which must not throw.
  if (chargesWrites_) MemoryBudget::charge(bytes.size());
  if constexpr (kTranslate) {
    writeTranslated(bytes);
    return;
  }
  if (lineFlush_) {
    // Written straight from the caller's bytes: a large echo to a terminal
    // is not copied into the buffer first.
    const auto lastBreak = bytes.rfind('\n');
    if (lastBreak != std::string_view::npos) {
      flush();
      writeOut(bytes.substr(0, lastBreak + 1));
      bytes.remove_prefix(lastBreak + 1);
    }
  }
  if (bytes.size() >= kDirectWrite) {
    flush();
    writeOut(bytes);
    return;
  }
  if (buf_.size() + bytes.size() > kSinkBuffer) flush();
  buf_.append(bytes.data(), bytes.size());
}

void FileSink::writeTranslated(std::string_view bytes) {
  // Translated a buffer's worth at a time, with room for the worst case (a
  // text of line breaks), the breaks found a block at a time: the echo and
  // the result are mostly short lines.
  constexpr std::size_t kStep = kSinkBuffer / 4;
  bool sawBreak = false;
  // A failed file takes nothing more: the rest is not even translated.
  while (!bytes.empty() && !failed_) {
    const std::string_view step = bytes.substr(0, kStep);
    bytes.remove_prefix(step.size());
    if (buf_.size() + 2 * step.size() > kSinkBuffer) flush();
    sawBreak = appendWithLineBreaks(buf_, step, port::kLineBreak) || sawBreak;
  }
  if (lineFlush_ && sawBreak) flush();
}

void FileSink::writeCopyOf(const port::File& file, std::uint64_t offset, std::string_view bytes) {
  if (kTranslate || lineFlush_ || failed_) return write(bytes);
  if (chargesWrites_) MemoryBudget::charge(bytes.size());
  flush();
  if (copiesPastCache_) copyPastCache(bytes, offset);
  // Where the file is written back as it goes, a step at a time: a copy of
  // many steps in one call would leave them all dirty at once.
  while (!bytes.empty() && !failed_) {
    const std::uint64_t step = behindStep_ > 0 ? behindStep_ : bytes.size();
    const std::string_view piece = bytes.substr(0, static_cast<std::size_t>(step));
    const port::CopyResult copy = file_.copyFrom(file, offset, piece.size());
    if (copy.failed) {
      fail();
      return;
    }
    wrote(copy.copied);
    if (copy.copied < piece.size()) {
      // The kernel cannot copy between these files: the rest is written.
      writeOut(bytes.substr(static_cast<std::size_t>(copy.copied)));
      return;
    }
    bytes.remove_prefix(piece.size());
    offset += piece.size();
  }
}

void FileSink::writeBehindEvery(std::uint64_t step) {
  behindStep_ = step;
  port::FileInfo info;
  // Not a pipe: one past the cache is another kind of pipe.
  copiesPastCache_ =
      step > 0 && file_.info(info) && info.kind == port::FileKind::kRegular && !kTranslate;
}

void FileSink::copyPastCache(std::string_view& bytes, std::uint64_t& offset) {
  // The bytes are the input's mapped pages: written from there, with no
  // copy of them in the output's pages, which the limit would count and
  // whose writing back and reclaiming would cost what the copy does.
  constexpr std::size_t kAlignment = port::File::kUncachedAlignment;
  const std::size_t whole = bytes.size() - bytes.size() % kAlignment;
  if (whole == 0 || written_ % kAlignment != 0 ||
      reinterpret_cast<std::uintptr_t>(bytes.data()) % kAlignment != 0 ||
      !file_.bypassCache(true)) {
    return;
  }
  const bool done = file_.writeAt(bytes.substr(0, whole), written_);
  if (!file_.bypassCache(false)) {
    fail();
    return;
  }
  if (!done) return;  // a file system that takes the flag but not the write
  if (!file_.seekTo(written_ + whole)) {
    fail();
    return;
  }
  written_ += whole;
  behind_ = written_;  // on the disk already
  bytes.remove_prefix(whole);
  offset += whole;
}

void FileSink::wrote(std::uint64_t bytes) {
  written_ += bytes;
  if (behindStep_ == 0 || written_ - behind_ < behindStep_) return;
  file_.writeBehind(behind_, written_ - behind_);
  behind_ = written_;
}

void FileSink::flush() {
  if (failed_ || buf_.empty()) return;
  writeOut(std::string_view(buf_.data(), buf_.size()));
  buf_.resizeForOverwrite(0);
}

void FileSink::writeOut(std::string_view bytes) {
  if (failed_ || bytes.empty()) return;
  if (!file_.write(bytes)) {
    fail();
    return;
  }
  wrote(bytes.size());
}

void FileSink::fail() {
  if (!failed_) error_ = port::lastError();
  failed_ = true;
}

bool FileSink::close() {
  flush();
  if (!file_.close()) fail();
  return !failed_;
}

std::ptrdiff_t StringSource::read(std::span<char> buf) {
  std::size_t n = std::min(buf.size(), text_.size());
  if (chunk_ != 0) n = std::min(n, chunk_);
  std::memcpy(buf.data(), text_.data(), n);
  text_.remove_prefix(n);
  return static_cast<std::ptrdiff_t>(n);
}

}  // namespace reljoiner
