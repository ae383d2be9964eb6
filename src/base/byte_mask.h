#ifndef RELJOINER_BASE_BYTE_MASK_H_
#define RELJOINER_BASE_BYTE_MASK_H_

// byteMask16<'a', 'b'>(p): a bit per byte of the 16 at p, set where the byte
// is one of those named, bit i for p[i]. The program's scans for line breaks
// and commas look at a block of 16 bytes at a time through it: lines and
// cells are short, and a library search per item costs a call (and, in some
// C libraries, a byte loop) for a few bytes. SSE2 where the compiler has it
// (every x86-64), a byte loop elsewhere.
//
// REQUIRES: the 16 bytes at p are readable.

#include <bit>
#include <cstddef>
#include <string_view>

#include "port/hints.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace reljoiner {

inline constexpr std::size_t kMaskBlock = 16;

// How many bits of a block's mask are set, in a few instructions where the
// target may lack one for it (std::popcount is then a library call).
RELJOINER_ALWAYS_INLINE unsigned maskCount(unsigned mask) {
  mask -= (mask >> 1) & 0x5555u;
  mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
  mask = (mask + (mask >> 4)) & 0x0f0fu;
  return (mask + (mask >> 8)) & 0x1fu;
}

template <char... kBytes>
RELJOINER_ALWAYS_INLINE unsigned byteMask16(const char* p) {
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hits = (_mm_cmpeq_epi8(block, _mm_set1_epi8(kBytes)) | ...);
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
#else
  unsigned mask = 0;
  for (std::size_t i = 0; i < kMaskBlock; ++i) {
    if (((p[i] == kBytes) || ...)) mask |= 1u << i;
  }
  return mask;
#endif
}

// The one scan of a text for a few bytes: calls f(p) for the position p of
// each byte from `from` on that is one of kBytes, in order, until f returns
// false; returns whether f stopped it. Looks at 16 bytes at a time, taking
// the hits of a block a bit at a time: lines hold few of the bytes sought,
// and a bit at a time costs less than counting bits (which baseline x86-64
// has no instruction for).
template <char... kBytes, typename F>
RELJOINER_ALWAYS_INLINE bool forEachByteOf(std::string_view text, std::size_t from, F&& f) {
  std::size_t at = from;
  for (; at + kMaskBlock <= text.size(); at += kMaskBlock) {
    for (unsigned mask = byteMask16<kBytes...>(text.data() + at); mask != 0; mask &= mask - 1) {
      if (!f(at + static_cast<std::size_t>(std::countr_zero(mask)))) return true;
    }
  }
  for (; at < text.size(); ++at) {
    if (((text[at] == kBytes) || ...) && !f(at)) return true;
  }
  return false;
}

}  // namespace reljoiner

#endif  // RELJOINER_BASE_BYTE_MASK_H_
