#include "textio/input_text.h"

#include <algorithm>
#include <array>
#include <new>
#include <span>
#include <utility>

#include "base/memory_budget.h"
#include "port/memory.h"

namespace reljoiner {

InputText InputText::mapped(port::File& file, std::uint64_t size, std::uint64_t cacheRoom) {
  // A file that would fill much of the memory the run may hold is read in
  // order (a join too large for memory reads it so), and kept in memory
  // only as far as the system has room.
  const std::uint64_t limit = MemoryBudget::limit();
  const auto use = limit != MemoryBudget::kUnlimited && size > limit / 2
                       ? port::MappedFile::Use::kInOrder
                       : port::MappedFile::Use::kWhole;
  port::MappedFile mapping = port::MappedFile::map(file, size, use, cacheRoom);
  InputText input;
  if (mapping.empty()) return input;
  input.text_ = mapping.bytes();
  input.mapping_ = std::move(mapping);
  input.file_ = std::move(file);
  input.cacheRoom_ = cacheRoom;
  const std::uint64_t ahead = port::readAheadOf(input.file_);
  if (use == port::MappedFile::Use::kInOrder && ahead > 0 && ahead > cacheRoom / 3) {
    input.fetchWindow_ = std::min(ahead, std::max<std::uint64_t>(cacheRoom / 8, 256 << 10));
  }
  return input;
}

InputText InputText::fromFile(port::File file, std::uint64_t cacheRoom,
                              const std::string& spoolFolder) {
  port::FileInfo info;
  const bool regular = file.info(info) && info.kind == port::FileKind::kRegular;
  if (regular && info.size > 0 && !file.writeShared()) {
    InputText input = mapped(file, info.size, cacheRoom);
    if (!input.text_.empty()) {
      input.watchedInfo_ = info;
      input.watched_ = true;
      return input;
    }
  }
  FileSource source(file);
  // Only a pipe: a device may never end (/dev/zero), and a terminal is
  // typed into.
  const bool pipe = !regular && info.kind == port::FileKind::kPipe;
  if (pipe && !spoolFolder.empty() && MemoryBudget::limit() != MemoryBudget::kUnlimited) {
    const std::uint64_t left = MemoryBudget::limit() > MemoryBudget::charged()
                                   ? MemoryBudget::limit() - MemoryBudget::charged()
                                   : 0;
    // The output holds the input again (its echo): a pipe longer than half
    // the room left beside it, an endless one above all, is not to fill
    // the disk first.
    return spool(source, spoolFolder, left / 4, cacheRoom, port::freeSpaceIn(spoolFolder) / 2);
  }
  InputText input = read(source);
  if (regular && file.writeShared()) {
    input.file_ = std::move(file);
    input.watchedInfo_ = info;
    input.watched_ = true;
  }
  return input;
}

bool InputText::readInto(ByteSource& source, std::uint64_t heldAtMost) {
  // Where the size is known the bytes go straight into a buffer of that size;
  // past it (or when it is unknown) a small block on the stack finds the end,
  // so that an input of the size it said grows nothing, and a longer one is
  // read straight into the buffer as it grows. The stack holds little: a
  // thread's stack may be a few tens of KB.
  const std::size_t expected = source.sizeHint();
  owned_.reserve(expected);
  std::array<char, 512> probe;
  constexpr std::size_t kStep = 64 << 10;
  for (;;) {
    const std::size_t used = owned_.size();
    if (used > heldAtMost) return false;
    std::ptrdiff_t n = 0;
    if (used < expected) {
      owned_.resizeForOverwrite(expected);
      n = source.read(std::span<char>(owned_.data() + used, expected - used));
      owned_.resizeForOverwrite(used + static_cast<std::size_t>(n > 0 ? n : 0));
    } else if (used == expected) {
      n = source.read(probe);
      if (n > 0) owned_.append(probe.data(), static_cast<std::size_t>(n));
    } else {
      owned_.resizeForOverwrite(used + kStep);
      n = source.read(std::span<char>(owned_.data() + used, kStep));
      owned_.resizeForOverwrite(used + static_cast<std::size_t>(n > 0 ? n : 0));
    }
    if (n < 0) failed_ = true;
    if (n <= 0) return true;
  }
}

InputText InputText::read(ByteSource& source) {
  InputText input;
  input.readInto(source, static_cast<std::uint64_t>(-1));
  input.text_ = std::string_view(input.owned_.data(), input.owned_.size());
  return input;
}

InputText InputText::spool(ByteSource& source, const std::string& folder, std::uint64_t heldAtMost,
                           std::uint64_t cacheRoom, std::uint64_t mostBytes) {
  InputText input;
  if (input.readInto(source, heldAtMost)) {
    input.text_ = std::string_view(input.owned_.data(), input.owned_.size());
    return input;
  }
  InputText failed;
  failed.spoolFailed_ = true;
  port::File file = port::File::createTemporary(folder);
  if (!file.valid()) {
    failed.spoolError_ = port::lastError();
    return failed;
  }
  // What is held goes first, then the rest a step at a time through the
  // same buffer. Each step's pages start for the disk as the next is read,
  // so that the group that counts them holds two steps' at most.
  constexpr std::size_t kStep = 1 << 20;
  std::uint64_t size = 0;
  std::uint64_t behind = 0;  // where the pages not yet started for the disk begin
  std::size_t held = input.owned_.size();
  bool readError = false;
  for (;;) {
    if (held > mostBytes - size) throw std::bad_alloc();
    if (!file.write(std::string_view(input.owned_.data(), held))) {
      failed.spoolError_ = port::lastError();
      return failed;
    }
    size += held;
    if (size - behind >= kStep) {
      file.writeBehind(behind, size - behind);
      behind = size;
    }
    input.owned_.resizeForOverwrite(kStep);
    const std::ptrdiff_t n = source.read(std::span<char>(input.owned_.data(), kStep));
    // A read error keeps what came before, as read() does.
    readError = n < 0;
    if (n <= 0) break;
    held = static_cast<std::size_t>(n);
  }
  input.owned_ = PodBuffer<char>();
  file.writeBack();
  InputText spooled = mapped(file, size, cacheRoom);
  // A file of the run's own that cannot be mapped has no room to go to.
  if (spooled.text_.empty()) throw std::bad_alloc();
  spooled.failed_ = readError;
  return spooled;
}

void InputText::letGo(std::string_view passed) const {
  if (mapping_.empty() || passed.empty()) return;
  const auto offset = static_cast<std::uint64_t>(passed.data() - text_.data());
  mapping_.release(file_, offset, passed.size());
}

void InputText::paceRange(std::string_view range) const {
  if (mapping_.empty() || range.empty()) return;
  mapping_.paceRange(static_cast<std::uint64_t>(range.data() - text_.data()), range.size());
}

void InputText::fetchAhead(std::string_view next) const {
  if (mapping_.empty() || next.empty()) return;
  mapping_.fetch(static_cast<std::uint64_t>(next.data() - text_.data()), next.size());
}

bool InputText::changed() const {
  if (!watched_) return false;
  if (!mapping_.empty() && mapping_.cutShort()) return true;
  port::FileInfo now;
  return !file_.info(now) || now.size != watchedInfo_.size ||
         now.modified != watchedInfo_.modified ||
         (mapping_.empty() && text_.size() != watchedInfo_.size);
}

}  // namespace reljoiner
