#ifndef RELJOINER_PORT_HINTS_H_
#define RELJOINER_PORT_HINTS_H_

// Cache and inlining hints for the hot paths, behind one name per compiler.

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

// For the few hot helpers whose call costs more than their work.
#if defined(_MSC_VER) && !defined(__clang__)
#define RELJOINER_ALWAYS_INLINE __forceinline
#else
#define RELJOINER_ALWAYS_INLINE [[gnu::always_inline]] inline
#endif

namespace reljoiner::port {

// Asks for the cache line at p; never faults, never waits.
inline void prefetch(const void* p) {
#if defined(_MSC_VER) && !defined(__clang__)
  _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#else
  __builtin_prefetch(p);
#endif
}

// Loads the byte at p outright, so that it is in the cache when read: for
// addresses a hint reaches too late. It may wait for memory.
inline void touch(const char* p) {
#if defined(_MSC_VER) && !defined(__clang__)
  const volatile char first = *p;
  (void)first;
#else
  const char first = *p;
  __asm__ volatile("" : : "r"(first));
#endif
}

}  // namespace reljoiner::port

#endif  // RELJOINER_PORT_HINTS_H_
