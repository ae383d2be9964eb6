#ifndef RELJOINER_BASE_COPY_BYTES_H_
#define RELJOINER_BASE_COPY_BYTES_H_

// copyBytes: memcpy for the short pieces that text output is made of (cells,
// lines), inline. A library call costs about what copying a few dozen bytes
// does, and on some platforms it is a call into another library.

#include <cstddef>
#include <cstring>

namespace reljoiner {

// Copies n bytes from `from` to `to`. Up to 32 bytes take two moves of a
// fixed size that overlap where n is not one (reading and writing only
// inside the n bytes); more go to the library. REQUIRES: the ranges do not
// overlap.
inline void copyBytes(char* to, const char* from, std::size_t n) {
  if (n <= 16) {
    if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
  } else if (n <= 32) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else {
    std::memcpy(to, from, n);
  }
}

}  // namespace reljoiner

#endif  // RELJOINER_BASE_COPY_BYTES_H_
