#include "textio/text_table.h"

#include <algorithm>

#include "base/line_break.h"
#include "textio/trunc.h"

namespace reljoiner {

std::span<const std::string_view> TextTable::Reader::readAt(std::uint64_t h, std::size_t columns) {
  if (h == last_ && columns <= lastColumns_) return cells_;
  if (cells_.empty()) return cells_;  // no columns: nothing to cut
  const std::string_view rows = table_->rows_;
  const auto begin = static_cast<std::size_t>(h);
  // A line is never longer than the longest one found, even if the bytes
  // under it have changed since.
  const char* const end = rows.data() + std::min(rows.size(), begin + table_->longestLine_ + 1);
  // Every byte of the rows may be read, those before this row's too.
  const std::size_t wanted = std::clamp<std::size_t>(columns, 1, cells_.size());
  const Cut cut = cutItems<true>(rows.data() + begin, end, cells_.data(), wanted, rows.data());
  last_ = h;
  lastColumns_ = cut.items;
  if (cut.stop == end || *cut.stop == '\n') {
    if (cut.stop != end) {
      // The last item ends at the line break, of which a "\r" may be part.
      std::string_view& lastCell = cells_[cut.items - 1];
      lastCell = lastCell.substr(0, lineEnd(lastCell, 0, lastCell.size()));
    }
    // The line is done: a short row reads with empty cells for its missing
    // items.
    std::fill(cells_.begin() + static_cast<std::ptrdiff_t>(cut.items), cells_.end(),
              std::string_view());
    lastColumns_ = cells_.size();
  }
  return cells_;
}

}  // namespace reljoiner
