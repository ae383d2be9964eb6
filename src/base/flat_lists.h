#ifndef RELJOINER_BASE_FLAT_LISTS_H_
#define RELJOINER_BASE_FLAT_LISTS_H_

// FlatLists: a sequence of short lists of indices laid end to end in one
// array, with where each ends in another. It stands in for a vector of
// vectors where there may be very many lists: two blocks in all, instead of
// one block (and its allocator overhead) per list, and 32 bits a value while
// the values fit (see offsets.h).
//
//   FlatLists lists;
//   lists.add(std::vector<std::size_t>{1, 2});
//   lists.add({});                     // lists[1] is empty
//   lists[0];                          // {1, 2}

#include <cstddef>
#include <span>

#include "base/offsets.h"
#include "port/hints.h"

namespace reljoiner {

class FlatLists {
 public:
  std::size_t size() const { return ends_.size(); }
  // REQUIRES: i < size(). Valid until the next add. Inline: the fold asks
  // for a table's list per row it reads.
  RELJOINER_ALWAYS_INLINE OffsetView operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return items_.view(begin, ends_[i] - begin);
  }
  // Room for `lists` lists of `items` items in all, for a caller who knows.
  void reserve(std::size_t lists, std::size_t items) {
    ends_.reserve(lists);
    items_.reserve(items);
  }
  void add(std::span<const std::size_t> list) {
    for (const std::size_t item : list) items_.push_back(item);
    ends_.push_back(items_.size());
  }

 private:
  OffsetArray items_;
  OffsetArray ends_;
};

}  // namespace reljoiner

#endif  // RELJOINER_BASE_FLAT_LISTS_H_
