#include "textio/byte_io.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace reljoiner {
namespace {

constexpr std::size_t kSinkBuffer = 1 << 20;
// Pieces this large skip the buffer: copying them first would buy nothing.
constexpr std::size_t kDirectWrite = 64 << 10;

}  // namespace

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

bool FileSink::prepare() {
  if (emptyPending_) {
    emptyPending_ = false;
    if (!file_.truncate()) failed_ = true;
  }
  return !failed_;
}

void FileSink::write(std::string_view bytes) {
  if (failed_) return;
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
  buf_.append(bytes);
}

void FileSink::writeTranslated(std::string_view bytes) {
  bool sawBreak = false;
  for (;;) {
    const auto newline = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, newline);
    if (buf_.size() + piece.size() + 2 > kSinkBuffer) flush();
    buf_.append(piece);
    if (newline == std::string_view::npos) break;
    buf_.append(port::kLineBreak);
    sawBreak = true;
    bytes.remove_prefix(newline + 1);
  }
  if (lineFlush_ && sawBreak) flush();
}

void FileSink::writeCopyOf(const port::File& file, std::uint64_t offset, std::string_view bytes) {
  if (kTranslate || lineFlush_ || failed_) return write(bytes);
  flush();
  const port::CopyResult copy = file_.copyFrom(file, offset, bytes.size());
  if (copy.failed) {
    failed_ = true;
    return;
  }
  writeOut(bytes.substr(static_cast<std::size_t>(copy.copied)));
}

void FileSink::flush() {
  if (failed_ || buf_.empty()) return;
  writeOut(buf_);
  buf_.clear();
}

void FileSink::writeOut(std::string_view bytes) {
  if (!failed_ && !bytes.empty() && !file_.write(bytes)) failed_ = true;
}

bool FileSink::close() {
  flush();
  if (!file_.close()) failed_ = true;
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
