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
  const std::size_t limit = std::min(rows.size(), begin + table_->longestLine_ + 1);
  cells_.clear();
  const std::size_t columns = std::max<std::size_t>(table_->colNum(), 1);
  const char* stop = cutItems<true>(rows.data() + begin, rows.data() + limit, cells_, columns);
  const auto at = static_cast<std::size_t>(stop - rows.data());
  if (at < rows.size() && rows[at] == '\n') {
    // The last item ends at the line break, of which a "\r" may be part.
    std::string_view& lastCell = cells_.back();
    const auto cellBegin = static_cast<std::size_t>(lastCell.data() - rows.data());
    lastCell = rows.substr(cellBegin, lineEnd(rows, cellBegin, at) - cellBegin);
  }
  cells_.resize(table_->colNum());
  last_ = h;
  return cells_;
}

}  // namespace reljoiner
