/*
 * Carries out OffsetArray's bulk appends, truncation and switch to 64 bits, which rewrites the
 * values already held as pairs of words.
 */
#include "base/offsets.h"

#include <new>
#include <utility>

namespace reljoiner {

void OffsetArray::append(std::size_t count, std::uint64_t value) {
  if (!isWide_ && value <= narrowLimit_) {
    words_.append(count, static_cast<std::uint32_t>(value));
    return;
  }
  if (!isWide_) widen();
  words_.reserve(words_.size() + 2 * count);
  for (std::size_t i = 0; i < count; ++i) pushWide(value);
}

void OffsetArray::append(const OffsetArray& other) {
  // Comparing limits is enough: a narrow `other` holds nothing above its own limit, so its words
  // are copied unread.
  if (!isWide_ && !other.isWide_ && narrowLimit_ >= other.narrowLimit_) {
    words_.append(other.words_.data(), other.words_.size());
    return;
  }
  reserve(size() + other.size());
  for (std::size_t i = 0; i < other.size(); ++i) push_back(other[i]);
}

void OffsetArray::truncate(std::size_t n) {
  words_.resizeForOverwrite(isWide_ ? 2 * n : n);
  try {
    words_.shrinkToFit();
  } catch (const std::bad_alloc&) {
  }
}

void OffsetArray::pushWide(std::uint64_t value) {
  if (!isWide_) widen();
  std::uint32_t halves[2];
  std::memcpy(halves, &value, sizeof value);
  words_.append(halves, 2);
}

void OffsetArray::widen() {
  const PodBuffer<std::uint32_t> narrow = std::move(words_);
  // One pair more than the old values need, for the value being added: 3 values reserve 8 words.
  words_.reserve(2 * (narrow.size() + 1));
  // Set before the loop, or pushWide would call widen again.
  isWide_ = true;
  for (std::size_t i = 0; i < narrow.size(); ++i) pushWide(narrow[i]);
}

}  // namespace reljoiner
