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

#include <bit>
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/byte_mask.h"
#include "port/hints.h"

namespace reljoiner {

std::vector<std::string_view> trunc(std::string_view text);
// The same into `items`, which is cleared first; returns the count.
std::size_t trunc(std::string_view text, std::vector<std::string_view>& items);

namespace trunc_detail {

constexpr auto kBlock = static_cast<std::ptrdiff_t>(kMaskBlock);
// A bit per byte of the 16 at p: set where the byte ends an item.
template <bool kToLineBreak>
RELJOINER_ALWAYS_INLINE unsigned itemEnds(const char* p) {
  if constexpr (kToLineBreak) {
    return byteMask16<',', '\n'>(p);
  } else {
    return byteMask16<','>(p);
  }
}

}  // namespace trunc_detail

// Where cutItems stopped, and how many items it wrote.
struct Cut {
  const char* stop;
  std::size_t items;
};

// trunc's rule over [begin, end), writing at most `maxItems` items to
// items[0], items[1], ... (REQUIRES: maxItems >= 1, and room for that many).
// With kToLineBreak it also stops at the first "\n", which ends the last
// item. Stops at the "\n", at end, or at the comma after the maxItems-th item.
//
// Rows are short, so this finds the commas 16 bytes at a time rather than
// calling a library search per item; the space dropped after a comma is never
// one of them, so it needs no pass of its own. The last few bytes are looked
// at in one block too, the 16 that end at `end`, where the caller says that
// they may be read: from `readable` on (REQUIRES: readable <= begin).
template <bool kToLineBreak>
RELJOINER_ALWAYS_INLINE Cut cutItems(const char* begin, const char* end, std::string_view* items,
                                     std::size_t maxItems, const char* readable = nullptr) {
  const char* item = begin;
  std::size_t n = 0;
  // Ends the item at q; true when that was the last one wanted.
  const auto endItem = [&](const char* q) {
    items[n++] = std::string_view(item, static_cast<std::size_t>(q - item));
    // Items past the last one wanted cost nothing, however many there are.
    if (n == maxItems) return true;
    item = q + 1;
    if (item != end && *item == ' ') ++item;
    return false;
  };
  const char* p = begin;
  Cut cut{};
  // Goes through the item ends whose bit k in `ends` stands for the byte at
  // from + k; true when the cutting stops at one of them.
  const auto atEnds = [&](const char* from, unsigned ends) {
    for (; ends != 0; ends &= ends - 1) {
      const char* q = from + std::countr_zero(ends);
      if (kToLineBreak && *q == '\n') {
        items[n++] = std::string_view(item, static_cast<std::size_t>(q - item));
        cut = {q, n};
        return true;
      }
      if (endItem(q)) {
        cut = {q, n};
        return true;
      }
    }
    return false;
  };
  for (; end - p >= trunc_detail::kBlock; p += trunc_detail::kBlock) {
    if (atEnds(p, trunc_detail::itemEnds<kToLineBreak>(p))) return cut;
  }
  if (p != end && end - (readable == nullptr ? begin : readable) >= trunc_detail::kBlock) {
    // The block ending at end, less the bytes before p, which are done.
    const char* block = end - trunc_detail::kBlock;
    if (atEnds(p, trunc_detail::itemEnds<kToLineBreak>(block) >> (p - block))) return cut;
    p = end;
  }
  for (; p != end; ++p) {
    if (kToLineBreak && *p == '\n') break;
    if (*p == ',' && endItem(p)) return {p, n};
  }
  items[n++] = std::string_view(item, static_cast<std::size_t>(p - item));
  return {p, n};
}

// Where item `skip` of the line at `begin` starts under trunc's rule (the
// line ends at the first "\n" or at `end`): its first byte, or nullptr
// where the line holds no more than `skip` items. The items before it are
// counted, not cut: a key far into a wide row costs a pass over the bytes
// before it, a block of 16 at a time, not a view per cell.
// REQUIRES: skip >= 1.
RELJOINER_ALWAYS_INLINE const char* skipItems(const char* begin, const char* end,
                                              std::size_t skip) {
  // The item after the comma at q.
  const auto after = [&](const char* q) {
    const char* item = q + 1;
    return item != end && *item == ' ' ? item + 1 : item;
  };
  const char* p = begin;
  for (; end - p >= trunc_detail::kBlock; p += trunc_detail::kBlock) {
    unsigned commas = byteMask16<','>(p);
    const unsigned breaks = byteMask16<'\n'>(p);
    // Only the commas before the line's end are its own.
    if (breaks != 0) commas &= (breaks & (0u - breaks)) - 1;
    const std::size_t found = maskCount(commas);
    if (found >= skip) {
      for (; skip > 1; --skip) commas &= commas - 1;
      return after(p + std::countr_zero(commas));
    }
    if (breaks != 0) return nullptr;
    skip -= found;
  }
  for (; p != end && *p != '\n'; ++p) {
    if (*p == ',' && --skip == 0) return after(p);
  }
  return nullptr;
}

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_TRUNC_H_
