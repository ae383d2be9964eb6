#ifndef RELJOINER_QUERY_SPILL_H_
#define RELJOINER_QUERY_SPILL_H_

// Internal to the partitioned join (partitioned_join.h): temporary files for
// rows that do not fit in memory, written once in order and read back once
// (or a few times) in order.
//
// The files are made in the output's folder: the user chose it to hold the
// result, while /tmp may be memory. None outlives the run (see
// port::File::createTemporary). The first failure (a full disk) is kept by
// the SpillFolder, which every writer and reader of its files reports to:
// the run then stops as a failed write of the output does.
//
// Under a memory cgroup the files go past the system's cache where the
// file system allows (uncached, port::File::bypassCache): the group counts
// cached pages, and charging each page of a file written and read once
// made the group reclaim on every charge. Such reads and writes go through
// blocks aligned as the system asks; the last bytes of a file, less than a
// page, go through the cache. Past the cache each read and write waits for
// the disk, and nothing reads ahead: an uncached folder writes on a thread
// of its own, and reads each reader's next block on another, so that the
// rows go on being made meanwhile.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/pod_buffer.h"
#include "port/file.h"

namespace reljoiner {

// A page of memory aligned as reads and writes past the cache ask.
struct alignas(port::File::kUncachedAlignment) UncachedPage {
  char bytes[port::File::kUncachedAlignment];
};

// Thread-safe.
class SpillFolder {
 public:
  // What an uncached folder holds for its reads and writes: kMostBlocks
  // blocks of kBlockBytes, or of kSmallBlockBytes where the budget's room
  // is small. Each uncached read or write waits for the disk, so the larger
  // the blocks, the fewer the waits.
  static constexpr std::size_t kBlockBytes = 1 << 20;
  static constexpr std::size_t kSmallBlockBytes = 256 << 10;
  static constexpr std::size_t kMostBlocks = 2;

  // `uncached`: its files go past the system's cache where they can, and
  // it holds its blocks from now on (where the budget has room for them;
  // else the files go through the cache).
  explicit SpillFolder(std::string path, bool uncached = false);
  SpillFolder(const SpillFolder&) = delete;
  SpillFolder& operator=(const SpillFolder&) = delete;
  // REQUIRES: every write handed to it has been waited for (InFlight::wait).
  ~SpillFolder();

  const std::string& path() const { return path_; }
  // Whether its files are to go past the system's cache.
  bool uncached() const { return uncached_; }
  // Whether it reads ahead for its readers (readAhead).
  bool readsAhead() const { return reader_.joinable(); }

  // A block for one uncached read or write, aligned as
  // port::File::bypassCache asks, the folder's again once the lease ends.
  // Waits while every block is lent. REQUIRES: uncached().
  class Lease {
   public:
    Lease(Lease&&) = delete;
    ~Lease();
    std::span<char> bytes() const { return bytes_; }

   private:
    friend class SpillFolder;
    Lease(SpillFolder& folder, std::span<char> bytes) : folder_(folder), bytes_(bytes) {}
    SpillFolder& folder_;
    std::span<char> bytes_;
  };
  Lease lend();

  // The writes of one file handed to the folder and not yet done.
  class InFlight {
   public:
    InFlight() = default;
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    // Returns once every write handed over is done (or has failed).
    void wait() const;

   private:
    friend class SpillFolder;
    void add();
    void done();
    mutable std::mutex mutex_;
    mutable std::condition_variable settled_;
    std::size_t count_ = 0;
  };
  // Writes `bytes` at `offset` of `file` past the cache, through the
  // folder's blocks; on the folder's thread where it has one: the call then
  // returns once the bytes are copied. A failure is the folder's (and a
  // file system that takes the flag but not the writes has them through the
  // cache). REQUIRES: uncached(); offset and bytes.size() multiples of
  // port::File::kUncachedAlignment; `file` and `inFlight` are not changed,
  // moved or closed until inFlight.wait() has returned.
  void writeUncached(const port::File& file, std::string_view bytes, std::uint64_t offset,
                     InFlight& inFlight);
  // One read handed to the folder, until it is done.
  class PendingRead {
   public:
    PendingRead() = default;
    PendingRead(const PendingRead&) = delete;
    PendingRead& operator=(const PendingRead&) = delete;
    // Whether the read was handed over and is not yet waited for.
    bool pending() const { return pending_; }
    // Waits for the read: the bytes read, 0 at the end, -1 where it failed.
    // REQUIRES: pending().
    std::ptrdiff_t wait();

   private:
    friend class SpillFolder;
    void settle(std::ptrdiff_t got);
    std::mutex mutex_;
    std::condition_variable settled_;
    bool pending_ = false;  // the reader's own, never the reading thread's
    bool done_ = false;
    std::ptrdiff_t got_ = 0;
  };
  // Reads up to to.size() bytes at `offset` of `file` on the folder's
  // reading thread; false where it has none (nothing is read). REQUIRES:
  // as for port::File::readAt past the cache; !read.pending(); `file`,
  // `to` and `read` are not changed, moved or freed until read.wait().
  bool readAhead(const port::File& file, std::span<char> to, std::uint64_t offset,
                 PendingRead& read);
  // Closes `file` on the folder's thread where it has one, else here: a
  // file system that discards a file's blocks as it is removed waits for
  // the disk meanwhile.
  void close(port::File file);
  // A new temporary file, or an invalid one once anything has failed.
  port::File create();
  // Keeps the first failure and the system's reason (0: none given).
  void fail(int error);
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // REQUIRES: no thread is failing it meanwhile.
  int error() const { return error_; }

 private:
  // The first `size` bytes of a lent block, to be written at `offset` of
  // `file`.
  struct Write {
    Write(const port::File& to, std::span<char> lent, std::size_t bytes, std::uint64_t at,
          InFlight& of)
        : file(&to), block(lent), size(bytes), offset(at), inFlight(&of) {}
    const port::File* file;
    std::span<char> block;
    std::size_t size;
    std::uint64_t offset;
    InFlight* inFlight;
  };
  struct Read {
    Read(const port::File& from, std::span<char> into, std::uint64_t at, PendingRead& of)
        : file(&from), to(into), offset(at), read(&of) {}
    const port::File* file;
    std::span<char> to;
    std::uint64_t offset;
    PendingRead* read;
  };
  void give(std::span<char> block);
  void write(const Write& write);
  // The writing thread's loop: the writes queued, then the files to close,
  // until stopping_ and none is left.
  void writeQueued();
  // The reading thread's loop, until stopping_ and no read is left.
  void readQueued();

  std::string path_;
  bool uncached_;
  std::atomic<bool> failed_{false};
  int error_ = 0;
  std::mutex mutex_;
  std::condition_variable given_;
  std::vector<std::vector<UncachedPage>> blocks_;
  std::vector<std::span<char>> free_;
  std::condition_variable queued_;
  std::vector<Write> queue_;  // first in, first written
  // Files for the thread to close, as many as their room holds (more are
  // closed by whoever gives them).
  static constexpr std::size_t kMostClosing = 64;
  std::vector<port::File> closing_;
  std::condition_variable readsQueued_;
  std::deque<Read> reads_;  // first in, first read
  bool stopping_ = false;
  std::thread writer_;  // where none could be had, writes are made by the caller
  std::thread reader_;  // where none could be had, nothing is read ahead
};

// Writes a temporary file in order through a buffer of its own, and has the
// system write back what is written as it goes: a memory cgroup counts a
// file's dirty pages against the run, and does not by itself hold a writer
// back before they fill it.
class SpillWriter {
 public:
  // REQUIRES: `folder` outlives the writer.
  SpillWriter(SpillFolder& folder, std::size_t bufferBytes);
  // A writer moved or destroyed first waits for its writes under way.
  SpillWriter(SpillWriter&& other) noexcept;
  SpillWriter& operator=(SpillWriter&& other) = delete;
  ~SpillWriter();

  // Where bytes are appended; call flushIfFull() after each record.
  PodBuffer<char>& buffer() { return buffer_; }
  void flushIfFull() {
    if (buffer_.size() >= bufferBytes_) flush();
  }
  // Appends `bytes` a buffer's room at a time, flushing as it fills: for
  // pieces that may be larger than the buffer, which grown to take one
  // whole would hold its bytes twice for a moment.
  void append(std::string_view bytes);
  // Everything written so far, buffered or not.
  std::uint64_t bytes() const { return written_ + buffer_.size(); }
  // Writes out the rest and gives the file, rewound for reading; its buffer
  // is freed. An invalid file where writing failed (the folder says why).
  port::File finish();

 private:
  // Writes the buffer out (uncached: as far as whole aligned blocks go,
  // unless `all`), keeping the rest at its front.
  void flush(bool all = false);
  bool put(std::string_view bytes);

  SpillFolder* folder_;
  port::File file_;
  std::size_t bufferBytes_;
  PodBuffer<char> buffer_;
  std::uint64_t written_ = 0;
  bool uncached_;
  SpillFolder::InFlight inFlight_;
};

// Reads a temporary file in order: whole lines ("\n"-ended), one at a time
// or a block at a time, through a buffer of its own. Pages read are let go.
// Past the cache, a reader given `aheadBytes` holds that many more for a
// block of the file read ahead on the folder's reading thread while the
// block before is worked on: for a reader that works on each block it
// reads, not one that reads most of the file at once.
class SpillReader {
 public:
  // REQUIRES: `folder` outlives the reader.
  SpillReader(SpillFolder& folder, port::File file, std::size_t bufferBytes,
              std::size_t aheadBytes = 0);
  // A reader moved first waits for its read under way.
  SpillReader(SpillReader&& other) noexcept;
  SpillReader& operator=(SpillReader&&) = delete;
  // The file goes to the folder to close (SpillFolder::close).
  ~SpillReader();

  // The next line, without its "\n", valid until the next call; false at the
  // end (or where reading failed: the folder says so).
  bool nextLine(std::string_view& line);
  // Replaces `block` with the next whole lines, each with its "\n": at least
  // one, and more while they stay within `target` bytes. False at the end.
  bool nextLines(std::size_t target, PodBuffer<char>& block);
  // Reading starts again at the file's beginning.
  void rewind();
  // A reader of its own of the same file, from its beginning, to read
  // beside this one; none where the file cannot be opened again (see
  // port::File::reopenForReading).
  std::optional<SpillReader> again() const;

 private:
  // Reads more bytes behind the unread ones; false at the end or a failure.
  bool fill();
  // Reads up to `room` bytes of the file to `to`: how many (0 at the end or
  // a failure).
  std::size_t readInto(char* to, std::size_t room);
  // The same past the cache; -1 where that cannot be done.
  std::ptrdiff_t readUncached(char* to, std::size_t room);
  // The same from the block read ahead, the next one then asked for; -1
  // where that cannot be done (no block read ahead, or its read failed).
  std::ptrdiff_t readAhead(char* to, std::size_t room);
  // Asks for the block at `at` of the file; false where it cannot be read
  // ahead.
  bool askAhead(std::uint64_t at);
  // Waits for the block asked for; false where its read failed.
  bool settleAhead();
  // Waits for the read under way, if any, and forgets what it read.
  void dropAhead();
  // Reads go through the cache from now on.
  void useCache();

  // A block of the file being read, or read, ahead of the reader.
  struct Ahead {
    explicit Ahead(std::size_t bytes) : block(bytes / sizeof(UncachedPage)) {}
    std::span<char> bytes() {
      return {reinterpret_cast<char*>(block.data()), block.size() * sizeof(UncachedPage)};
    }
    std::vector<UncachedPage> block;
    SpillFolder::PendingRead read;
    std::size_t got = 0;   // the bytes the read brought
    std::size_t used = 0;  // of those, the ones taken
    bool last = false;     // the read ended short: the file's end, or near it
  };

  SpillFolder* folder_;
  port::File file_;
  std::size_t bufferBytes_;
  PodBuffer<char> buffer_;
  std::size_t unread_ = 0;  // where the unread bytes of buffer_ start
  std::uint64_t read_ = 0;  // the file's bytes read so far
  bool atEnd_ = false;
  bool uncached_ = false;
  std::unique_ptr<Ahead> ahead_;  // past the cache, where the folder reads ahead
};

}  // namespace reljoiner

#endif  // RELJOINER_QUERY_SPILL_H_
