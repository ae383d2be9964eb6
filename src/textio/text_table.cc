#include "textio/text_table.h"

#include <algorithm>
#include <limits>

#include "base/line_break.h"
#include "textio/trunc.h"

namespace reljoiner {

namespace {

// Where the row at `begin` ends at the latest: a line is never longer than
// the longest one found, even if the bytes under it have changed since.
const char* lineLimit(std::string_view rows, std::size_t begin, std::size_t longestLine) {
  return rows.data() + std::min(rows.size(), begin + longestLine + 1);
}

// Cuts the rest of a line, from the item at `from` on, as cutRow does.
template <bool kFill>
RELJOINER_ALWAYS_INLINE std::size_t cutLine(std::string_view rows, const char* from,
                                            const char* end, std::span<std::string_view> cells,
                                            std::size_t columns) {
  // Every byte of the rows may be read, those before this row's too.
  const std::size_t wanted = std::clamp<std::size_t>(columns, 1, cells.size());
  const Cut cut = cutItems<true>(from, end, cells.data(), wanted, rows.data());
  if (cut.stop != end && *cut.stop != '\n') return cut.items;
  if (cut.stop != end) {
    // The last item ends at the line break, of which a "\r" may be part.
    std::string_view& lastCell = cells[cut.items - 1];
    lastCell = lastCell.substr(0, lineEnd(lastCell, 0, lastCell.size()));
  }
  if constexpr (!kFill) {
    return cut.items;
  } else {
    // The line is done: a short row reads with empty cells for its missing
    // items, as far as they were asked for.
    std::fill(cells.begin() + static_cast<std::ptrdiff_t>(cut.items),
              cells.begin() + static_cast<std::ptrdiff_t>(wanted), std::string_view());
    return wanted;
  }
}

// Cuts the row at `begin` into its first `wanted` cells; with kFill a short
// row's missing ones among them are made empty. How many of `cells` were
// written, or (with kFill) are the row's or empty.
template <bool kFill>
RELJOINER_ALWAYS_INLINE std::size_t cutRow(std::string_view rows, std::size_t begin,
                                           std::size_t longestLine,
                                           std::span<std::string_view> cells, std::size_t columns) {
  return cutLine<kFill>(rows, rows.data() + begin, lineLimit(rows, begin, longestLine), cells,
                        columns);
}

}  // namespace

std::size_t TextTable::readInto(std::uint64_t h, std::span<std::string_view> cells,
                                std::size_t columns) const {
  return cutRow<true>(rows_, static_cast<std::size_t>(h), longestLine_, cells, columns);
}

std::size_t TextTable::cutInto(std::uint64_t h, std::span<std::string_view> cells,
                               std::size_t columns) const {
  return cutRow<false>(rows_, static_cast<std::size_t>(h), longestLine_, cells, columns);
}

std::size_t TextTable::readRangeInto(std::uint64_t h, std::size_t from,
                                     std::span<std::string_view> cells, std::size_t columns,
                                     CellMark& mark) const {
  if (from == 0) return readInto(h, cells, columns);
  const auto begin = static_cast<std::size_t>(h);
  const char* const line = rows_.data() + begin;
  const char* const end = lineLimit(rows_, begin, longestLine_);
  // A mark within the line, at or before `from`: the items before it are
  // passed already.
  const bool marked = mark.column > 0 && mark.column <= from && mark.offset < end - line;
  const char* item = marked ? line + mark.offset : line;
  const std::size_t skip = from - (marked ? mark.column : 0);
  if (skip > 0) item = skipItems(item, end, skip);
  if (item != nullptr) {
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint32_t>::max();
    if (from <= kMost && static_cast<std::uint64_t>(item - line) <= kMost) {
      mark = {static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(item - line)};
    }
    return cutLine<true>(rows_, item, end, cells, columns);
  }
  // A row that ends before `from` has none of its cells there.
  const std::size_t wanted = std::clamp<std::size_t>(columns, 1, cells.size());
  std::fill(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(wanted), std::string_view());
  return wanted;
}

std::span<const std::string_view> TextTable::Reader::cutRange(std::uint64_t h, std::size_t from,
                                                              std::size_t to, CellMark& mark) {
  if (range_.size() < to - from) range_.resize(to - from);
  table_->readRangeInto(h, from, range_, to - from, mark);
  rangeRow_ = h;
  rangeFrom_ = from;
  rangeTo_ = to;
  return {range_.data(), to - from};
}

std::size_t TextTable::Reader::cutGrowing(std::uint64_t h, std::size_t wanted) {
  if (cells_.size() < kFirstRoom) makeRoom(std::min(wanted, kFirstRoom));
  const std::size_t room = std::min(wanted, cells_.size());
  const std::size_t held = table_->cutInto(h, cells_, room);
  if (held < room || room == wanted) return held;
  makeRoom(wanted);
  return table_->cutInto(h, cells_, wanted);
}

void TextTable::Reader::makeRoom(std::size_t wanted) {
  if (wanted <= cells_.size()) return;
  const std::size_t room = wanted <= kFirstRoom ? wanted : table_->colNum();
  cells_.reserve(room);
  cells_.resize(room);
  lastColumns_ = 0;
}

std::string_view TextTable::lineAt(std::uint64_t h, std::uint64_t* nextOut) const {
  const auto begin = static_cast<std::size_t>(h);
  const std::uint64_t next = nextHandle(h);
  if (nextOut != nullptr) *nextOut = next;
  // The last row's break is not in the rows' text, its "\r" included.
  if (next == handleLimit()) return rows_.substr(begin);
  return rows_.substr(begin, lineEnd(rows_, begin, next - 1) - begin);
}

TextTable TextTable::withLineStarts(OffsetArray& starts) const {
  std::uint64_t h = kFirstHandle;
  for (std::size_t r = 0; r < rowCount_; ++r, h = nextHandle(h)) starts.push_back(h);
  return TextTable(names_, rows_, starts.view(0, starts.size()), longestLine_);
}

}  // namespace reljoiner
