#ifndef RELJOINER_BASE_FLAT_LISTS_H_
#define RELJOINER_BASE_FLAT_LISTS_H_

// FlatLists: a sequence of short lists laid end to end in one array, with
// where each ends in another. It stands in for a vector of vectors where
// there may be very many lists: two blocks in all, instead of one block (and
// its allocator overhead) per list.
//
//   FlatLists<int> lists;
//   lists.add(std::vector<int>{1, 2});
//   lists.add({});                     // lists[1] is empty
//   lists[0];                          // {1, 2}

#include <cstddef>
#include <span>
#include <vector>

namespace reljoiner {

template <typename T>
class FlatLists {
 public:
  std::size_t size() const { return ends_.size(); }
  // REQUIRES: i < size(). Valid until the next add.
  std::span<const T> operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::span<const T>(items_.data() + begin, ends_[i] - begin);
  }
  // Room for `lists` lists of `items` items in all, for a caller who knows.
  void reserve(std::size_t lists, std::size_t items) {
    ends_.reserve(lists);
    items_.reserve(items);
  }
  void add(std::span<const T> list) {
    items_.insert(items_.end(), list.begin(), list.end());
    ends_.push_back(items_.size());
  }

 private:
  std::vector<T> items_;
  std::vector<std::size_t> ends_;
};

}  // namespace reljoiner

#endif  // RELJOINER_BASE_FLAT_LISTS_H_
