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

#include <cstddef>

#include "port/hints.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace reljoiner {

inline constexpr std::size_t kMaskBlock = 16;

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

}  // namespace reljoiner

#endif  // RELJOINER_BASE_BYTE_MASK_H_
