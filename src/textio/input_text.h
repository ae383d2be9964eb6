#ifndef RELJOINER_TEXTIO_INPUT_TEXT_H_
#define RELJOINER_TEXTIO_INPUT_TEXT_H_

// InputText: the whole input as one read-only run of bytes, which the tables
// read from it point into instead of copying their cells.
//
// A regular file is mapped: its pages come straight from the page cache, which
// costs a small fraction of copying them into fresh memory. Anything else
// (a pipe, a terminal, a source in memory) is read to its end into a buffer;
// under a memory budget, a pipe that outgrows a share of it goes on into a
// temporary file, which is mapped as a regular file would be.
//
// Another process may change a mapped file while it is read; changed() says
// so afterwards (see port/mapping.h), and text() stays readable meanwhile.
// A file that another program may write meanwhile (port::File::writeShared)
// is read, not mapped, so that no row can tear while it is cut; changed()
// then says whether the file changed while it was read or since.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/pod_buffer.h"
#include "port/file.h"
#include "port/mapping.h"
#include "textio/byte_io.h"

namespace reljoiner {

class InputText {
 public:
  // Maps `file` when it is a non-empty regular file that no one else may
  // write; reads it otherwise. `cacheRoom`: the memory the system leaves
  // its pages beside the run (see port::MappedFile::map).
  // A pipe read under a memory budget goes to a temporary file in
  // `spoolFolder` (where one is given) once it passes a quarter of the
  // memory left, and is mapped from there (see spool).
  static InputText fromFile(port::File file,
                            std::uint64_t cacheRoom = static_cast<std::uint64_t>(-1),
                            const std::string& spoolFolder = {});
  // Reads `source` to its end.
  static InputText read(ByteSource& source);
  // Reads `source` into memory as far as `heldAtMost` bytes, and, where it
  // goes on past them, the whole of it into a temporary file of the run's
  // in `folder` (port::File::createTemporary), which is then mapped as a
  // file of its size would be: a pipe longer than the memory is read as a
  // file is. Where no such file can be made or written, spoolFailed() says
  // so and text() is empty. A source longer than `mostBytes` ends as one too
  // long for the memory does: std::bad_alloc.
  static InputText spool(ByteSource& source, const std::string& folder, std::uint64_t heldAtMost,
                         std::uint64_t cacheRoom = static_cast<std::uint64_t>(-1),
                         std::uint64_t mostBytes = static_cast<std::uint64_t>(-1));

  InputText() = default;
  InputText(InputText&&) noexcept = default;
  InputText& operator=(InputText&&) noexcept = default;

  std::string_view text() const { return text_; }
  // True when reading failed; text() then holds what was read before.
  bool readFailed() const { return failed_; }
  // True where the input could not go to its temporary file (see spool);
  // spoolError() is then the system's reason (0: none given).
  bool spoolFailed() const { return spoolFailed_; }
  int spoolError() const { return spoolError_; }
  // The file that text() is a mapping of, or nullptr when the input was read.
  const port::File* mappedFile() const { return mapping_.empty() ? nullptr : &file_; }
  // True when the file was cut short or written to since it was mapped or
  // while it was read: text() then holds no single state of the file.
  bool changed() const;
  // Lets the pages of `passed`, a part of text() that an in-order pass has
  // read, go where the input is mapped (see port::MappedFile::release):
  // under a memory cgroup they are charged to the run, and reclaiming them
  // from under it costs more than dropping them. text() stays readable.
  void letGo(std::string_view passed) const;
  // The memory the system leaves its pages beside the run, as fromFile was
  // told (unlimited for an input read).
  std::uint64_t cacheRoom() const { return cacheRoom_; }
  // How far ahead of an in-order pass over a table the pass fetches the
  // input's pages itself (see paceRange), or 0 where the system's reading
  // ahead serves: where three passes at once (a join's two filings, and the
  // next join's right rows) each read as far ahead as the system does
  // would take more than the room their pages have, each pushed the
  // others' pages out before they were read (a six-table chain under a
  // 20 MB group took 3 s to file its first join, 0.2 s with this).
  std::uint64_t fetchWindow() const { return fetchWindow_; }
  // For a pass over `range` (a part of text()) that fetches ahead itself:
  // the system reads nothing ahead there, and fetchAhead(next) starts
  // reading `next` in. Nothing where the input is not mapped.
  void paceRange(std::string_view range) const;
  void fetchAhead(std::string_view next) const;

 private:
  // Reads `source` into owned_ until its end or until more than
  // `heldAtMost` bytes are held; true when it stopped at the end.
  bool readInto(ByteSource& source, std::uint64_t heldAtMost);
  // Maps `file`, `size` bytes, for a run under the budget, the file then
  // the text's; empty (the file left as it was) where it cannot.
  static InputText mapped(port::File& file, std::uint64_t size, std::uint64_t cacheRoom);

  PodBuffer<char> owned_;
  port::File file_;
  port::MappedFile mapping_;
  port::FileInfo watchedInfo_;  // the file's, as it was mapped or before it was read
  bool watched_ = false;
  bool spoolFailed_ = false;
  int spoolError_ = 0;
  std::string_view text_;
  std::uint64_t cacheRoom_ = static_cast<std::uint64_t>(-1);
  std::uint64_t fetchWindow_ = 0;
  bool failed_ = false;
};

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_INPUT_TEXT_H_
