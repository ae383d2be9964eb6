#ifndef RELJOINER_TABLE_COLUMN_H_
#define RELJOINER_TABLE_COLUMN_H_

// Column: the cells of one table column, in row order.
//
// The cells' bytes stand back to back in one buffer, with the end offset of
// every cell beside it, so a million short cells cost one allocation and a few
// bytes each instead of a std::string apiece. Offsets are 32-bit while the
// buffer fits them and switch to 64-bit once it outgrows them, so a column has
// no size limit of its own.
//
// Views returned by operator[] stay valid until the column is next changed.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "table/pod_buffer.h"

namespace reljoiner {

class Column {
 public:
  Column() { narrow_ends_.push_back(0); }
  // For tests: switch to 64-bit offsets once the buffer passes `narrow_limit`
  // bytes instead of 2^32 - 1.
  explicit Column(std::uint64_t narrow_limit) : Column() { narrow_limit_ = narrow_limit; }

  std::size_t size() const { return wide() ? wide_ends_.size() - 1 : narrow_ends_.size() - 1; }

  // REQUIRES: row < size().
  std::string_view operator[](std::size_t row) const {
    if (wide()) return view(wide_ends_[row], wide_ends_[row + 1]);
    return view(narrow_ends_[row], narrow_ends_[row + 1]);
  }

  void push_back(std::string_view cell) {
    if (!wide() && bytes_.size() + cell.size() > narrow_limit_) widen();
    bytes_.append(cell.data(), cell.size());
    if (wide()) {
      wide_ends_.push_back(bytes_.size());
    } else {
      narrow_ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    }
  }

  // Appends `count` empty cells.
  void append_empty(std::size_t count);

  // Room for `cells` more cells holding `bytes` more bytes, to spare regrowth.
  void reserve(std::size_t cells, std::size_t bytes);

  bool wide() const { return !wide_ends_.empty(); }

 private:
  std::string_view view(std::uint64_t begin, std::uint64_t end) const {
    return std::string_view(bytes_.data() + begin, static_cast<std::size_t>(end - begin));
  }
  void widen();

  std::uint64_t narrow_limit_ = std::numeric_limits<std::uint32_t>::max();
  PodBuffer<char> bytes_;
  // ends[r + 1] is where row r ends and ends[r] where it begins; one of the
  // two is in use at a time.
  PodBuffer<std::uint32_t> narrow_ends_;
  PodBuffer<std::uint64_t> wide_ends_;
};

}  // namespace reljoiner

#endif  // RELJOINER_TABLE_COLUMN_H_
