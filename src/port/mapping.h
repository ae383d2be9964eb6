#ifndef RELJOINER_PORT_MAPPING_H_
#define RELJOINER_PORT_MAPPING_H_

// MappedFile: a file's bytes mapped read-only into memory, straight from the
// page cache, where reading them into fresh memory would cost a page fault
// per page on top of the copy.
//
// A mapped file can change underneath: another process may cut it short or
// rewrite it. On POSIX a page past the new end would stop the process with
// SIGBUS; here such pages read as zeros instead and cutShort() says so, so
// that the caller can report the input as unusable. (Windows refuses to
// shorten a mapped file, and the input is opened without write sharing.)

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "port/file.h"

namespace reljoiner::port {

class MappedFile {
 public:
  MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // How the mapping will be read. kWhole: all of it, soon and more than once,
  // so its pages are read in up front (one call instead of a fault per
  // page). kInOrder: a file larger than the memory it may hold, read in
  // order, a few times over: its pages come as they are read, further ahead,
  // and go first when memory is short.
  enum class Use { kWhole, kInOrder };
  // Maps the first `size` bytes of `file`; empty() when it cannot (an empty
  // file cannot be mapped anywhere). REQUIRES: file outlives the mapping.
  // `cacheRoom`, for kInOrder: the memory the system leaves the mapping's
  // pages beside the rest of the run (a memory cgroup's, beside the heap).
  // Where the system reads ahead more than that at a time, only the pages
  // touched are read: read ahead, they would push one another out before
  // they were read (a disk that reads 8 MB ahead, in a group of 8 MB,
  // faulted the same pages in and out without end).
  static MappedFile map(const File& file, std::uint64_t size, Use use = Use::kWhole,
                        std::uint64_t cacheRoom = static_cast<std::uint64_t>(-1));

  bool empty() const { return bytes_.empty(); }
  std::string_view bytes() const { return bytes_; }
  // True once a page was found past the file's end: the file was cut short
  // while mapped, and the bytes read since are not the file's.
  bool cutShort() const;
  // The pages wholly within bytes [offset, offset + count) leave the
  // mapping, and the file's cache, where the system can say so: an
  // in-order pass is done with them. Read again, they come back from the
  // file. REQUIRES: offset + count <= bytes().size(); `file` is the one
  // mapped.
  void release(const File& file, std::uint64_t offset, std::uint64_t count) const;
  // For an in-order pass that reads ahead itself: the system reads no
  // further ahead than the page touched within [offset, offset + count),
  // and fetch() starts reading the pages of such a range in, in the
  // background. Where the system has no such calls, nothing happens.
  // REQUIRES: offset + count <= bytes().size().
  void paceRange(std::uint64_t offset, std::uint64_t count) const;
  void fetch(std::uint64_t offset, std::uint64_t count) const;

  // The implementation's record of a mapping whose faults past the file's
  // end it turns into zero pages: whether that happened, and where it is
  // registered. Held by pointer, so that its address outlives moves.
  struct Guard {
    std::atomic<bool> cut{false};
    std::size_t slot = 0;
  };

 private:
  std::string_view bytes_;
  std::unique_ptr<Guard> guard_;
};

}  // namespace reljoiner::port

#endif  // RELJOINER_PORT_MAPPING_H_
