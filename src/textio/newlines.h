#ifndef RELJOINER_TEXTIO_NEWLINES_H_
#define RELJOINER_TEXTIO_NEWLINES_H_

// Finding the line breaks of a text a block at a time: lines are short, and
// a library search per line costs a call (and, in some C libraries, a byte
// loop) for a few dozen bytes.

#include <bit>
#include <cstddef>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace reljoiner {

// Calls f(p) for the position p of each "\n" in text from `from` on, in
// order, until f returns false. Returns whether f ever did. Looks at 16
// bytes at a time where the compiler can.
template <typename F>
bool forEachNewline(std::string_view text, std::size_t from, F&& f) {
  std::size_t at = from;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i newline = _mm_set1_epi8('\n');
  for (; at + 16 <= text.size(); at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, newline)));
    for (; mask != 0; mask &= mask - 1) {
      if (!f(at + static_cast<std::size_t>(std::countr_zero(mask)))) return true;
    }
  }
#endif
  for (; at < text.size(); ++at) {
    if (text[at] == '\n' && !f(at)) return true;
  }
  return false;
}

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_NEWLINES_H_
