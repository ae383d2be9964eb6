#include "textio/input_text.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "base/memory_budget.h"
#include "port/memory.h"

namespace reljoiner {

InputText InputText::fromFile(port::File file, std::uint64_t cacheRoom) {
  port::FileInfo info;
  const bool regular = file.info(info) && info.kind == port::FileKind::kRegular;
  if (regular && info.size > 0 && !file.writeShared()) {
    // A file that would fill much of the memory the run may hold is read in
    // order (a join too large for memory reads it so), and kept in memory
    // only as far as the system has room.
    const std::uint64_t limit = MemoryBudget::limit();
    const auto use = limit != MemoryBudget::kUnlimited && info.size > limit / 2
                         ? port::MappedFile::Use::kInOrder
                         : port::MappedFile::Use::kWhole;
    port::MappedFile mapping = port::MappedFile::map(file, info.size, use, cacheRoom);
    if (!mapping.empty()) {
      InputText input;
      input.text_ = mapping.bytes();
      input.mapping_ = std::move(mapping);
      input.file_ = std::move(file);
      input.watchedInfo_ = info;
      input.watched_ = true;
      input.cacheRoom_ = cacheRoom;
      const std::uint64_t ahead = port::readAheadOf(input.file_);
      if (use == port::MappedFile::Use::kInOrder && ahead > 0 && ahead > cacheRoom / 3) {
        input.fetchWindow_ = std::min(ahead, std::max<std::uint64_t>(cacheRoom / 8, 256 << 10));
      }
      return input;
    }
  }
  FileSource source(file);
  InputText input = read(source);
  if (regular && file.writeShared()) {
    input.file_ = std::move(file);
    input.watchedInfo_ = info;
    input.watched_ = true;
  }
  return input;
}

InputText InputText::read(ByteSource& source) {
  InputText input;
  // Where the size is known the bytes go straight into a buffer of that size;
  // past it (or when it is unknown) a small block on the stack finds the end,
  // so that an input of the size it said grows nothing, and a longer one is
  // read straight into the buffer as it grows. The stack holds little: a
  // thread's stack may be a few tens of KB.
  const std::size_t expected = source.sizeHint();
  input.owned_.reserve(expected);
  std::array<char, 512> probe;
  constexpr std::size_t kStep = 64 << 10;
  for (;;) {
    const std::size_t used = input.owned_.size();
    std::ptrdiff_t n = 0;
    if (used < expected) {
      input.owned_.resizeForOverwrite(expected);
      n = source.read(std::span<char>(input.owned_.data() + used, expected - used));
      input.owned_.resizeForOverwrite(used + static_cast<std::size_t>(n > 0 ? n : 0));
    } else if (used == expected) {
      n = source.read(probe);
      if (n > 0) input.owned_.append(probe.data(), static_cast<std::size_t>(n));
    } else {
      input.owned_.resizeForOverwrite(used + kStep);
      n = source.read(std::span<char>(input.owned_.data() + used, kStep));
      input.owned_.resizeForOverwrite(used + static_cast<std::size_t>(n > 0 ? n : 0));
    }
    if (n < 0) input.failed_ = true;
    if (n <= 0) break;
  }
  input.text_ = std::string_view(input.owned_.data(), input.owned_.size());
  return input;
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
