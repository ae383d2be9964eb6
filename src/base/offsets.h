#ifndef RELJOINER_BASE_OFFSETS_H_
#define RELJOINER_BASE_OFFSETS_H_

// OffsetArray: a growable array of unsigned offsets (byte positions, row
// numbers) held in 32 bits each while every value fits, and switched to 64
// bits the first time one does not. Almost every input is far below 4 GiB, so
// this halves the memory of offset arrays without putting a limit on size.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "base/check.h"
#include "base/pod_buffer.h"

namespace reljoiner {

// A run of an OffsetArray's values, read-only, for the holders of parts of
// one shared array. Valid while the array is not changed (moving it is
// fine: its values stay where they are).
class OffsetView {
 public:
  OffsetView() = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // REQUIRES: i < size().
  std::uint64_t operator[](std::size_t i) const {
    RELJOINER_DCHECK_LT(i, size_);
    if (!isWide_) return words_[i];
    std::uint64_t value = 0;
    std::memcpy(&value, &words_[2 * i], sizeof value);
    return value;
  }
  std::uint64_t back() const { return (*this)[size_ - 1]; }
  // Where the first value equal to `value` is, or size() when none is.
  std::size_t indexOf(std::uint64_t value) const {
    std::size_t i = 0;
    while (i < size_ && (*this)[i] != value) ++i;
    return i;
  }

  // The values in order, for loops and copies; valid while the array is
  // unchanged, as the view is (an iterator holds a copy of the view).
  class Iterator;
  Iterator begin() const;
  Iterator end() const;

 private:
  friend class OffsetArray;
  OffsetView(const std::uint32_t* words, std::size_t size, bool isWide)
      : words_(words), size_(size), isWide_(isWide) {}

  const std::uint32_t* words_ = nullptr;
  std::size_t size_ = 0;
  bool isWide_ = false;
};

class OffsetView::Iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = std::uint64_t;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = std::uint64_t;

  Iterator() = default;
  std::uint64_t operator*() const { return view_[i_]; }
  Iterator& operator++() {
    ++i_;
    return *this;
  }
  Iterator operator++(int) {
    const Iterator before = *this;
    ++i_;
    return before;
  }
  // Two views of one run give iterators that compare equal.
  bool operator==(const Iterator& other) const {
    return view_.words_ == other.view_.words_ && i_ == other.i_;
  }

 private:
  friend class OffsetView;
  Iterator(const OffsetView& view, std::size_t i) : view_(view), i_(i) {}

  OffsetView view_;
  std::size_t i_ = 0;
};

inline OffsetView::Iterator OffsetView::begin() const { return Iterator(*this, 0); }
inline OffsetView::Iterator OffsetView::end() const { return Iterator(*this, size_); }

class OffsetArray {
 public:
  OffsetArray() = default;
  // For tests: switch to 64 bits for values above `narrowLimit` instead of
  // above 2^32 - 1.
  explicit OffsetArray(std::uint64_t narrowLimit)
      : narrowLimit_(static_cast<std::uint32_t>(
            std::min<std::uint64_t>(narrowLimit, std::numeric_limits<std::uint32_t>::max()))) {}

  std::size_t size() const { return isWide_ ? words_.size() / 2 : words_.size(); }
  bool empty() const { return words_.empty(); }
  bool wide() const { return isWide_; }

  // REQUIRES: i < size().
  std::uint64_t operator[](std::size_t i) const { return view(0, size())[i]; }
  std::uint64_t back() const { return (*this)[size() - 1]; }
  // Elements [first, first + count). REQUIRES: first + count <= size().
  OffsetView view(std::size_t first, std::size_t count) const {
    return OffsetView(words_.data() + (isWide_ ? 2 * first : first), count, isWide_);
  }
  // Where element i is held, for prefetching.
  const void* address(std::size_t i) const { return &words_[isWide_ ? 2 * i : i]; }

  void push_back(std::uint64_t value) {
    if (!isWide_ && value <= narrowLimit_) {
      words_.push_back(static_cast<std::uint32_t>(value));
    } else {
      pushWide(value);
    }
  }
  // Appends `count` copies of `value`.
  void append(std::size_t count, std::uint64_t value);
  // Appends every value of `other`.
  void append(const OffsetArray& other);
  // Drops every value, keeping the room they took; narrow again.
  void clear() {
    words_.resizeForOverwrite(0);
    isWide_ = false;
  }
  void reserve(std::size_t n) { words_.reserve(isWide_ ? 2 * n : n); }
  // Drops the values from the n-th on and gives back their room where the
  // heap can (a block shrunk may have to be copied: where memory has run
  // out, the room is kept). REQUIRES: n <= size().
  void truncate(std::size_t n);
  void shrinkToFit() { words_.shrinkToFit(); }

 private:
  // Appends a value as two words (widening first if need be), in the
  // machine's byte order, so that reading one back is a single load. Out of
  // line: it is rare, and push_back is on every hot path.
  void pushWide(std::uint64_t value);
  void widen();

  // One word per value while narrow, two once wide: one block either way, so
  // that the many small arrays of a query of many tables stay small.
  PodBuffer<std::uint32_t> words_;
  std::uint32_t narrowLimit_ = std::numeric_limits<std::uint32_t>::max();
  bool isWide_ = false;
};

}  // namespace reljoiner

#endif  // RELJOINER_BASE_OFFSETS_H_
