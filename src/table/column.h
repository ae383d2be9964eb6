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
#include <string_view>

#include "base/offsets.h"
#include "base/pod_buffer.h"

namespace reljoiner {

class Column {
 public:
  Column() { ends_.push_back(0); }
  // For tests: switch to 64-bit offsets once the buffer passes `narrowLimit`
  // bytes instead of 2^32 - 1.
  explicit Column(std::uint64_t narrowLimit) : ends_(narrowLimit) { ends_.push_back(0); }

  std::size_t size() const { return ends_.size() - 1; }

  // REQUIRES: row < size().
  std::string_view operator[](std::size_t row) const {
    const std::uint64_t begin = ends_[row];
    return std::string_view(bytes_.data() + begin,
                            static_cast<std::size_t>(ends_[row + 1] - begin));
  }

  void push_back(std::string_view cell) {
    bytes_.append(cell.data(), cell.size());
    ends_.push_back(bytes_.size());
  }

  // Appends `count` empty cells.
  void appendEmpty(std::size_t count) { ends_.append(count, ends_.back()); }

  // Room for `cells` more cells holding `bytes` more bytes, to spare regrowth.
  void reserve(std::size_t cells, std::size_t bytes) {
    bytes_.reserve(bytes_.size() + bytes);
    ends_.reserve(ends_.size() + cells);
  }

  bool wide() const { return ends_.wide(); }

 private:
  PodBuffer<char> bytes_;
  // ends_[r + 1] is where row r ends and ends_[r] where it begins.
  OffsetArray ends_;
};

}  // namespace reljoiner

#endif  // RELJOINER_TABLE_COLUMN_H_
