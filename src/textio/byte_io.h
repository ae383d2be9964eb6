#ifndef RELJOINER_TEXTIO_BYTE_IO_H_
#define RELJOINER_TEXTIO_BYTE_IO_H_

// Byte sources and sinks: the narrow seam between the program's text handling
// and the files, the console, or memory (tests and the fuzzer).
//
// Errors are sticky values, read at fixed points: a source's read says -1, a
// sink that failed once drops every later write and says failed() from then
// on. Nothing here prints or throws (but std::bad_alloc).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/pod_buffer.h"
#include "port/file.h"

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
  virtual void write(std::string_view bytes) = 0;
  // Pushes buffered bytes on.
  virtual void flush() {}
  // True once anything written was lost.
  virtual bool failed() const { return false; }
};

// Where a run's output goes: the echo, then the result block. The echo is
// the input file's bytes, which a file behind the sink may take as a copy
// made by the kernel.
class OutputSink : public ByteSink {
 public:
  // Writes `bytes`, which are the bytes at `offset` of `file`.
  virtual void writeCopyOf(const port::File& file, std::uint64_t offset, std::string_view bytes) {
    (void)file;
    (void)offset;
    write(bytes);
  }
};

// Reads a file. REQUIRES: the file outlives the source.
class FileSource : public ByteSource {
 public:
  explicit FileSource(const port::File& file) : file_(file) {}
  std::ptrdiff_t read(std::span<char> buf) override { return file_.read(buf); }
  std::size_t sizeHint() const override;

 private:
  const port::File& file_;
};

// Appends `text` to `out` with each "\n" written as `lineBreak`; returns
// whether there was one.
bool appendWithLineBreaks(PodBuffer<char>& out, std::string_view text, std::string_view lineBreak);

// Writes a file through a buffer, each "\n" as the platform's line break
// (port::kLineBreak). With lineFlush, everything up to the last line break of
// each write goes out at once, as a terminal wants.
class FileSink : public OutputSink {
 public:
  explicit FileSink(port::File file, bool lineFlush = false);
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink() override;

  void write(std::string_view bytes) override;
  void writeCopyOf(const port::File& file, std::uint64_t offset, std::string_view bytes) override;
  void flush() override;
  bool failed() const override { return failed_; }
  // Why it failed first, as the system's code (see port::lastError); 0 when
  // it has not, or the system gave no reason.
  int error() const { return error_; }
  // Flushes and closes the file; false when anything failed, now or before.
  bool close();
  // Has the system write the file back a `step` of bytes at a time as it is
  // written, a step behind at most (see port::File::writeBehind), for an
  // output under a limit that counts its dirty pages. 0: never. Where the
  // file is a regular one, the whole pages of a copy (writeCopyOf) then go
  // to the disk past the cache (see port::File::bypassCache) where the
  // file system allows: none waits there to be written back and reclaimed.
  void writeBehindEvery(std::uint64_t step);
  // Charges every byte it takes from now on to the memory budget
  // (base/memory_budget.h), for a file the system holds in memory under a
  // limit that counts it (port::isInMemory): the charge is never released,
  // as the file's pages stay. A write past the budget writes nothing and
  // throws std::bad_alloc.
  void chargeWrites() { chargesWrites_ = true; }

 private:
  static constexpr bool kTranslate = port::kLineBreak != "\n";
  void writeTranslated(std::string_view bytes);
  void writeOut(std::string_view bytes);
  // Notes `bytes` more written, and writes back behind them where asked.
  void wrote(std::uint64_t bytes);
  // Writes the whole pages at the front of `bytes` past the cache, where
  // they and the file's end lie as that asks, taking them off `bytes` and
  // moving `offset` past them; nothing where they cannot go so.
  void copyPastCache(std::string_view& bytes, std::uint64_t& offset);
  // Fails the sink, keeping the system's reason for the first failure.
  void fail();

  port::File file_;
  bool lineFlush_;
  bool failed_ = false;
  int error_ = 0;
  PodBuffer<char> buf_;
  std::uint64_t written_ = 0;
  std::uint64_t behind_ = 0;  // where the bytes not yet asked to be written back start
  std::uint64_t behindStep_ = 0;
  bool copiesPastCache_ = false;
  bool chargesWrites_ = false;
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

// Keeps what is written, as the output of a run in memory or a console.
class StringSink : public OutputSink {
 public:
  void write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_BYTE_IO_H_
