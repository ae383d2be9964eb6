/*
 * Extends a column's cell-end offsets in whichever width is active, 32-bit or 64-bit, and copies
 * them from narrow to wide.
 */
#include "table/column.h"

namespace reljoiner {

// Repeating the last end makes zero-length cells: ends 0, 3 with count 2 become 0, 3, 3, 3.
void Column::append_empty(std::size_t count) {
  if (wide()) {
    wide_ends_.append(count, wide_ends_.back());
  } else {
    narrow_ends_.append(count, narrow_ends_.back());
  }
}

void Column::reserve(std::size_t cells, std::size_t bytes) {
  bytes_.reserve(bytes_.size() + bytes);
  if (wide()) {
    wide_ends_.reserve(wide_ends_.size() + cells);
  } else {
    narrow_ends_.reserve(narrow_ends_.size() + cells);
  }
}

void Column::widen() {
  wide_ends_.reserve(narrow_ends_.size());
  for (std::size_t i = 0; i < narrow_ends_.size(); ++i) wide_ends_.push_back(narrow_ends_[i]);
  // Must follow the loop, which still reads the narrow ends.
  narrow_ends_ = PodBuffer<std::uint32_t>();
}

}  // namespace reljoiner
