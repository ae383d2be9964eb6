#ifndef RELJOINER_PORT_FILE_H_
#define RELJOINER_PORT_FILE_H_

// Files, the one place that knows the operating system's calls for them
// (port_posix.cc or port_windows.cc, chosen by CMake).
//
// Paths are UTF-8 byte strings; on Windows they are opened through the wide
// (UTF-16) API, so any Unicode name works. Sizes and offsets are 64-bit on
// every platform. Files are always binary: no byte is translated or taken as
// an end of file. Nothing here prints or exits; failures are return values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace reljoiner::port {

// The line break of text the program writes: "\n", or "\r\n" on Windows.
#ifdef _WIN32
inline constexpr std::string_view kLineBreak = "\r\n";
#else
inline constexpr std::string_view kLineBreak = "\n";
#endif

// What makes a file the same file under any path that names it.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// kPipe: a pipe or a socket, whose bytes come once and end when the writer
// stops; kOther: a terminal or a device (which may never end).
enum class FileKind { kRegular, kDirectory, kPipe, kOther };

struct FileInfo {
  FileKind kind = FileKind::kOther;
  std::uint64_t size = 0;
  FileId id;
  // When the contents last changed, in the system's own unit: compare only.
  std::int64_t modified = 0;
};

// How much of a kernel-side copy (File::copyFrom) was done.
struct CopyResult {
  std::uint64_t copied = 0;
  // The destination refused the bytes (a full disk); otherwise, where fewer
  // than asked were copied, the kernel cannot copy between these files and
  // the caller writes the rest itself.
  bool failed = false;
};

// A move-only owner of an open file (or a borrowed standard stream).
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Invalid when the file cannot be opened for reading. Opened so that no
  // one else may write it meanwhile; where another program already holds
  // it open for writing (Windows refuses the first open then: a
  // spreadsheet keeps its files so), opened sharing it, and writeShared()
  // says so.
  static File openForReading(const std::string& path);
  // Created when missing; an existing file keeps its bytes until truncate()
  // (the caller first makes sure that it is not a file it must keep).
  // Invalid when it cannot be opened for writing (a directory, say).
  static File openForWriting(const std::string& path);
  // A file of the run's own in `folder`, for what does not fit in memory:
  // opened for reading and writing, no other process can open it, and it is
  // gone once closed however the run ends, a kill included (on Linux it has
  // no name at all where the file system allows, else its name is removed
  // at once; on Windows the system deletes it on close). Invalid when it
  // cannot be made; lastError() says why.
  static File createTemporary(const std::string& folder);
  // The same file opened again for reading, its state its own (where it
  // stands, bypassCache), for a second reader of a temporary file beside
  // the first; invalid where the system cannot.
  File reopenForReading() const;
  // The process's standard output and input, borrowed: closing does not close them.
  static File standardOutput();
  static File standardError();
  static File standardInput();

  bool valid() const { return native_ != kInvalid; }
  // Another program may write the file while it is open (see
  // openForReading): its bytes are to be read once, not mapped.
  bool writeShared() const { return writeShared_; }
  // False when the system cannot tell.
  bool info(FileInfo& out) const;
  // A terminal or console.
  bool isTerminal() const;

  // Reads up to buf.size() bytes: how many; 0 at the end; -1 on an error.
  std::ptrdiff_t read(std::span<char> buf) const;
  // Writes all of `bytes` or returns false.
  bool write(std::string_view bytes) const;
  // The same at `offset` in the file, wherever reading or writing stands.
  std::ptrdiff_t readAt(std::span<char> buf, std::uint64_t offset) const;
  bool writeAt(std::string_view bytes, std::uint64_t offset) const;

  // Reads and writes that bypass the system's cache (on), or go through it
  // again (off): for a large file written and read once under a memory
  // cgroup, whose count takes in the cache, so that the group need not
  // reclaim its pages from under the run. While on, each read and write
  // starts at a multiple of kUncachedAlignment in the file, from memory
  // aligned so, and takes a multiple of it (a read may end early at the
  // file's end). False where the system or the file system cannot; a file
  // system may also refuse the reads and writes themselves (they fail).
  static constexpr std::size_t kUncachedAlignment = 4096;
  bool bypassCache(bool on) const;
  // Writes a line of UTF-8 text for a person to read: to a Windows console
  // as UTF-16, so that it reads right under any code page; elsewhere, and
  // everywhere else, the bytes as they are.
  bool writeText(std::string_view utf8) const;
  // Empties the file; writing starts at its beginning.
  bool truncate() const;
  // Reading and writing go on from the file's beginning.
  bool rewind() const;
  // Reading and writing go on from `offset`.
  bool seekTo(std::uint64_t offset) const;
  // Hints for a large file written and read once in order, so that its
  // pages do not crowd the memory a container allows (whose count takes in
  // the page cache, dirty pages above all, and which does not hold a writer
  // back by itself): writeBehind starts the write-back of the `count` bytes
  // at `offset`, and waits until the `count` bytes before them, started the
  // same way, are on disk, so that a writer that calls it at every step
  // keeps two steps of dirty pages at most; dropCached lets the system
  // forget the pages of the bytes at [offset, offset + count) once they are
  // on disk. Where the system has no such calls, nothing happens.
  void writeBehind(std::uint64_t offset, std::uint64_t count) const;
  void dropCached(std::uint64_t offset, std::uint64_t count) const;
  // Waits until the file's pages written by anyone are on disk: a file just
  // written holds memory (its dirty pages) that a container counts until
  // then. Where the system cannot (or need not), nothing happens.
  void writeBack() const;
  // Appends `count` bytes of `from`, starting at `offset`, copied in the
  // kernel where the system can.
  CopyResult copyFrom(const File& from, std::uint64_t offset, std::uint64_t count) const;
  // False when the system reported an error (on some file systems the first
  // sign of a failed write).
  bool close();

  // The system's handle, for the rest of this folder only.
  std::intptr_t native() const { return native_; }

 private:
  static constexpr std::intptr_t kInvalid = -1;
  File(std::intptr_t native, bool owned) : native_(native), owned_(owned) {}

  std::intptr_t native_ = kInvalid;
  bool owned_ = false;
  bool writeShared_ = false;
};

// The identity of the file a path names, without opening it for reading (it
// may be unreadable); nothing when the path names no file.
std::optional<FileId> fileIdOf(const std::string& path);

// The folder a file path is in, as a path to open a file in: "." for a
// bare name.
std::string folderOf(const std::string& path);
// The bytes that may still be written in `folder`'s file system by this
// user; the most a std::uint64_t holds where the system cannot tell.
std::uint64_t freeSpaceIn(const std::string& folder);
// Whether `folder`'s files are the system's memory (tmpfs, ramfs): every
// page written there stays in memory, counted by a memory limit as the
// writer's, until the file is deleted. False where the system cannot tell.
bool isInMemory(const std::string& folder);

// Why the last call of this thread into the system failed, as the system's
// code (errno, GetLastError()): read it right after the call that failed.
int lastError();
// The system's own words for an error code, in its own language, as UTF-8
// and without a final line break.
std::string errorText(int code);

}  // namespace reljoiner::port

#endif  // RELJOINER_PORT_FILE_H_
