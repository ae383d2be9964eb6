#ifndef RELJOINER_TEXTIO_BYTE_IO_H_
#define RELJOINER_TEXTIO_BYTE_IO_H_

// Byte sources and sinks: the narrow seam between the program's text handling
// and the files, the console, or memory (tests and the fuzzer).
//
// Errors are values: a source reports a failed read, a sink remembers that a
// write failed and refuses everything after it. Nothing here prints or throws.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace reljoiner {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to buf.size() bytes into buf. Returns how many; 0 at the end of
  // the input; -1 when reading failed.
  virtual std::ptrdiff_t read(std::span<char> buf) = 0;
  // How many bytes the source is expected to hold, or 0 when unknown. Only a
  // hint for sizing buffers: reads decide where the input ends.
  virtual std::size_t sizeHint() const { return 0; }
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Readies the sink for its first write (see FdSink::emptyBeforeWriting);
  // false when it cannot be written at all. Called once, before any write.
  virtual bool prepare() { return true; }
  // Returns false once any write has failed; nothing is written after that.
  virtual bool write(std::string_view bytes) = 0;
  // Writes `bytes`, which are the bytes at `offset` in the file open as `fd`.
  // A sink that writes a file may copy them from file to file in the kernel
  // instead; the others just write them.
  virtual bool writeCopyOf(int fd, std::uint64_t offset, std::string_view bytes) {
    (void)fd;
    (void)offset;
    return write(bytes);
  }
  // Pushes buffered bytes on; false when that (or an earlier write) failed.
  virtual bool flush() = 0;
  // True once a write has failed.
  virtual bool failed() const { return false; }
};

// A move-only owner of a POSIX file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; false when close reported an error.
  bool close();

 private:
  int fd_ = -1;
};

// Reads a file descriptor. Does not own it.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::ptrdiff_t read(std::span<char> buf) override;
  std::size_t sizeHint() const override;

 private:
  int fd_;
};

// Writes a file descriptor through a buffer. Owns the descriptor when given a
// UniqueFd. With line_flush, everything up to the last line break of each
// write goes out at once, as a terminal wants.
class FdSink : public ByteSink {
 public:
  explicit FdSink(UniqueFd fd, bool line_flush = false);
  explicit FdSink(int borrowed_fd, bool line_flush = false);
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;
  ~FdSink() override;

  // Leaves emptying the file to prepare(), so that a caller can overlap it
  // (freeing the pages of a large old file takes a while) with other work.
  // REQUIRES: the descriptor is a regular file.
  void emptyBeforeWriting() { emptyPending_ = true; }
  bool prepare() override;
  bool write(std::string_view bytes) override;
  bool writeCopyOf(int fd, std::uint64_t offset, std::string_view bytes) override;
  bool flush() override;
  // Flushes and closes an owned descriptor; false when anything failed.
  bool close();
  bool failed() const override { return failed_; }

 private:
  bool writeOut(std::string_view bytes);

  UniqueFd owned_;
  int fd_;
  bool line_flush_;
  bool failed_ = false;
  bool emptyPending_ = false;
  std::string buf_;
};

class StringSource : public ByteSource {
 public:
  // REQUIRES: `text` outlives the source. `chunk` caps each read, so tests can
  // cut the input at awkward places.
  explicit StringSource(std::string_view text, std::size_t chunk = 0)
      : text_(text), chunk_(chunk) {}
  std::ptrdiff_t read(std::span<char> buf) override;
  std::size_t sizeHint() const override { return text_.size(); }

 private:
  std::string_view text_;
  std::size_t chunk_;
};

class StringSink : public ByteSink {
 public:
  bool write(std::string_view bytes) override {
    text.append(bytes);
    return true;
  }
  bool flush() override { return true; }
  std::string text;
};

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_BYTE_IO_H_
