#ifndef RELJOINER_TEXTIO_NEWLINES_H_
#define RELJOINER_TEXTIO_NEWLINES_H_

// Finding the line breaks of a text a block at a time: lines are short, and
// a library search per line costs a call (and, in some C libraries, a byte
// loop) for a few dozen bytes.

#include <cstddef>
#include <string_view>
#include <utility>

#include "base/byte_mask.h"

namespace reljoiner {

// Calls f(p) for the position p of each "\n" in text from `from` on, in
// order, until f returns false. Returns whether f ever did. Looks at 16
// bytes at a time (see base/byte_mask.h).
template <typename F>
bool forEachNewline(std::string_view text, std::size_t from, F&& f) {
  return forEachByteOf<'\n'>(text, from, std::forward<F>(f));
}

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_NEWLINES_H_
