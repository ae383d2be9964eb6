#include "textio/text_table.h"

#include <algorithm>

#include "base/line_break.h"
#include "textio/trunc.h"

namespace reljoiner {

std::span<const std::string_view> TextTable::Reader::readAt(std::uint64_t h) {
  if (h == last_) return cells_;
  const std::string_view rows = table_->rows_;
  const auto begin = static_cast<std::size_t>(h);
  // A line is never longer than the longest one found, even if the bytes
  // under it have changed since.
  const char* const end = rows.data() + std::min(rows.size(), begin + table_->longestLine_ + 1);
  cells_.clear();
  const char* const stop = cutItems<true>(rows.data() + begin, end, cells_, table_->colNum());
  if (stop != end && *stop == '\n') {
    // The last item ends at the line break, of which a "\r" may be part.
    std::string_view& lastCell = cells_.back();
    lastCell = lastCell.substr(0, lineEnd(lastCell, 0, lastCell.size()));
  }
  cells_.resize(table_->colNum());
  last_ = h;
  return cells_;
}

}  // namespace reljoiner
