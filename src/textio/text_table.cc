#include "textio/text_table.h"

#include <algorithm>

#include "base/line_break.h"
#include "textio/trunc.h"

namespace reljoiner {

std::size_t TextTable::cutInto(std::uint64_t h, std::span<std::string_view> cells,
                               std::size_t columns) const {
  const auto begin = static_cast<std::size_t>(h);
  // A line is never longer than the longest one found, even if the bytes
  // under it have changed since.
  const char* const end = rows_.data() + std::min(rows_.size(), begin + longestLine_ + 1);
  // Every byte of the rows may be read, those before this row's too.
  const std::size_t wanted = std::clamp<std::size_t>(columns, 1, cells.size());
  const Cut cut = cutItems<true>(rows_.data() + begin, end, cells.data(), wanted, rows_.data());
  if (cut.stop != end && *cut.stop == '\n') {
    // The last item ends at the line break, of which a "\r" may be part.
    std::string_view& lastCell = cells[cut.items - 1];
    lastCell = lastCell.substr(0, lineEnd(lastCell, 0, lastCell.size()));
  }
  return cut.items;
}

std::size_t TextTable::readInto(std::uint64_t h, std::span<std::string_view> cells,
                                std::size_t columns) const {
  const std::size_t wanted = std::clamp<std::size_t>(columns, 1, cells.size());
  const std::size_t held = cutInto(h, cells, wanted);
  // A short row reads with empty cells for its missing items, as far as
  // they were asked for.
  std::fill(cells.begin() + static_cast<std::ptrdiff_t>(held),
            cells.begin() + static_cast<std::ptrdiff_t>(wanted), std::string_view());
  return wanted;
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
