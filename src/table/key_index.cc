/*
 * Reduces each group of key columns to its first one, and checks that a row's other cells in the
 * group equal that one.
 */
#include "table/key_index.h"

#include <algorithm>

namespace reljoiner {
namespace join_detail {

KeyColumns::KeyColumns(const Groups& groups) {
  for (const auto& cols : groups) {
    keys_.push_back(cols.front());
    if (cols.size() > 1) repeated_.push_back(cols);
    // One past the highest column: groups {2} and {0, 5} give 6.
    for (const std::size_t c : cols) width_ = std::max(width_, c + 1);
  }
}

// `row` must reach every repeated column, as indexing is unchecked; without repeats it is true.
bool KeyColumns::allAgree(Cells row) const {
  for (const auto& cols : repeated_) {
    const std::string_view first = row[cols.front()];
    for (std::size_t i = 1; i < cols.size(); ++i) {
      if (!sameBytes(row[cols[i]], first)) return false;
    }
  }
  return true;
}

}  // namespace join_detail
}  // namespace reljoiner
