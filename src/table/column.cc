#include "table/column.h"

namespace reljoiner {

void Column::append_empty(std::size_t count) {
  if (wide()) {
    wide_ends_.insert(wide_ends_.end(), count, wide_ends_.back());
  } else {
    narrow_ends_.insert(narrow_ends_.end(), count, narrow_ends_.back());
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
  wide_ends_.assign(narrow_ends_.begin(), narrow_ends_.end());
  narrow_ends_ = {};
}

}  // namespace reljoiner
