#ifndef RELJOINER_TEXTIO_TRUNC_H_
#define RELJOINER_TEXTIO_TRUNC_H_

// trunc: the comma splitting of every list in the input (the query's table
// names, a table's column names, a row's cells).
//
// Splits at every comma. One space right after a comma is dropped; nothing
// else is trimmed. There is always one item more than commas, so an empty
// text is one empty item and a trailing comma ends in an empty item:
//
//   "A, B,C"  -> "A" "B" "C"
//   "A,  B"   -> "A" " B"        (only the first space goes)
//   "A ,B"    -> "A " "B"        (spaces before a comma stay)
//   " A"      -> " A"
//   "A,"      -> "A" ""
//   ",A"      -> "" "A"
//   ""        -> ""
//
// The items are views into the text.

#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

#include "port/hints.h"

namespace reljoiner {

std::vector<std::string_view> trunc(std::string_view text);
// The same into `items`, which is cleared first; returns the count.
std::size_t trunc(std::string_view text, std::vector<std::string_view>& items);

// trunc's rule over [begin, end), appending at most `maxItems` items to
// `items` (REQUIRES: maxItems >= 1). With kToLineBreak it also stops at the
// first "\n", which ends the last item. Returns where it stopped: the "\n",
// end, or the comma after the maxItems-th item. One pass, byte by byte: rows
// are short, and a library search per item costs more than it finds.
template <bool kToLineBreak>
RELJOINER_ALWAYS_INLINE const char* cutItems(
    const char* begin, const char* end, std::vector<std::string_view>& items,
    std::size_t maxItems = std::numeric_limits<std::size_t>::max()) {
  const char* item = begin;
  const char* p = begin;
  for (; p != end; ++p) {
    if (kToLineBreak && *p == '\n') break;
    if (*p != ',') continue;
    items.emplace_back(item, static_cast<std::size_t>(p - item));
    // Items past the last one wanted cost nothing, however many there are.
    if (--maxItems == 0) return p;
    item = p + 1;
    if (item != end && *item == ' ') {
      ++p;
      ++item;
    }
  }
  items.emplace_back(item, static_cast<std::size_t>(p - item));
  return p;
}

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_TRUNC_H_
