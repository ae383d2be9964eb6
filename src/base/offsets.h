#ifndef RELJOINER_BASE_OFFSETS_H_
#define RELJOINER_BASE_OFFSETS_H_

// OffsetArray: a growable array of unsigned offsets (byte positions, row
// numbers) held in 32 bits each while every value fits, and switched to 64
// bits the first time one does not. Almost every input is far below 4 GiB, so
// this halves the memory of offset arrays without putting a limit on size.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "base/pod_buffer.h"

namespace reljoiner {

class OffsetArray {
 public:
  OffsetArray() = default;
  // For tests: switch to 64 bits for values above `narrowLimit` instead of
  // above 2^32 - 1.
  explicit OffsetArray(std::uint64_t narrowLimit) : narrowLimit_(narrowLimit) {}

  std::size_t size() const { return wide() ? wide_.size() : narrow_.size(); }
  bool empty() const { return size() == 0; }
  bool wide() const { return isWide_; }

  // REQUIRES: i < size().
  std::uint64_t operator[](std::size_t i) const { return wide() ? wide_[i] : narrow_[i]; }
  std::uint64_t back() const { return (*this)[size() - 1]; }
  // Where element i is held, for prefetching.
  const void* address(std::size_t i) const {
    return wide() ? static_cast<const void*>(&wide_[i]) : static_cast<const void*>(&narrow_[i]);
  }

  void push_back(std::uint64_t value) {
    if (wide()) {
      wide_.push_back(value);
    } else if (value <= narrowLimit_) {
      narrow_.push_back(static_cast<std::uint32_t>(value));
    } else {
      widen();
      wide_.push_back(value);
    }
  }
  // Appends `count` copies of `value`.
  void append(std::size_t count, std::uint64_t value) {
    if (!wide() && value > narrowLimit_) widen();
    if (wide()) {
      wide_.append(count, value);
    } else {
      narrow_.append(count, static_cast<std::uint32_t>(value));
    }
  }
  void reserve(std::size_t n) {
    if (wide()) {
      wide_.reserve(n);
    } else {
      narrow_.reserve(n);
    }
  }

 private:
  void widen() {
    wide_.reserve(narrow_.size() + 1);
    for (std::size_t i = 0; i < narrow_.size(); ++i) wide_.push_back(narrow_[i]);
    narrow_ = PodBuffer<std::uint32_t>();
    isWide_ = true;
  }

  std::uint64_t narrowLimit_ = std::numeric_limits<std::uint32_t>::max();
  bool isWide_ = false;
  PodBuffer<std::uint32_t> narrow_;
  PodBuffer<std::uint64_t> wide_;
};

}  // namespace reljoiner

#endif  // RELJOINER_BASE_OFFSETS_H_
