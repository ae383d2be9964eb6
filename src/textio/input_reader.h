#ifndef RELJOINER_TEXTIO_INPUT_READER_H_
#define RELJOINER_TEXTIO_INPUT_READER_H_

// The input file format and its reader.
//
//   Q(R, S)          query header: the name before "(" is not used; the list
//                    up to ")" may span lines, and only its item count n
//                    matters: n table sections follow, taken in file order
//   R(A, B)          table header: everything through the first "(" and the
//   1,x              line's last character are cut, the rest is split into
//   2,y              the column names; then one row per line, until the
//                    first empty line or the end of the input
//   S(B, C)          empty lines before a table header are skipped
//   x,10
//
// The rest of the query header's last line (after ")") is read as an ordinary
// line: normally empty and skipped, otherwise taken as the first table header.
// A row with fewer items than the table has columns gets empty cells for the
// missing ones; items past the last column are dropped. Whatever follows the
// n-th section is not read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "table/offsets.h"
#include "table/table.h"

namespace reljoiner {

// Splits `text` at every comma. One space right after a comma is dropped;
// nothing else is trimmed. There is always one item more than commas:
//
//   "A, B,C"  -> "A" "B" "C"
//   "A,  B"   -> "A" " B"
//   "A ,B"    -> "A " "B"
//   "A,"      -> "A" ""
//   ""        -> ""
//
// The items are views into `text`. The second form reuses `items` (it is
// cleared first) and returns the count.
std::vector<std::string_view> trunc(std::string_view text);
std::size_t trunc(std::string_view text, std::vector<std::string_view>& items);

// trunc's rule over [begin, end), appending the items to `items`. With
// kToLineBreak it stops at the first "\n", which ends the last item, and
// returns where it stopped (end when there is no "\n"). One pass, byte by
// byte: rows are short, and a library search per item costs more than it
// finds.
template <bool kToLineBreak>
const char* cutItems(const char* begin, const char* end, std::vector<std::string_view>& items) {
  const char* item = begin;
  const char* p = begin;
  for (; p != end; ++p) {
    if (kToLineBreak && *p == '\n') break;
    if (*p != ',') continue;
    items.emplace_back(item, static_cast<std::size_t>(p - item));
    item = p + 1;
    if (item != end && *item == ' ') {
      ++p;
      ++item;
    }
  }
  items.emplace_back(item, static_cast<std::size_t>(p - item));
  return p;
}

// A table as the input holds it: its column names, and its rows as the lines
// of the input they stand on. A row's cells are cut out of its line (by trunc's
// rule) each time the row is read, so a table costs a few bytes per row on top of
// the input text, not a copy of its cells. A row with fewer items than the
// table has columns reads with empty cells for the missing ones; items past
// the last column are dropped.
//
// REQUIRES: the input text outlives the table.
class TextTable {
 public:
  TextTable() = default;
  // `rows`: the text from the first row's line to the end of the last row's
  // (without its line break); `lineStarts`: where each row's line starts in it.
  TextTable(std::vector<std::string> names, std::string_view rows, OffsetArray lineStarts)
      : names_(std::move(names)), rows_(rows), lineStarts_(std::move(lineStarts)) {}

  std::size_t colNum() const { return names_.size(); }
  std::size_t rowCount() const { return lineStarts_.size(); }
  const std::vector<std::string>& getCols() const { return names_; }

  // A row's handle (see join.h) is where its line starts in the rows' text.
  std::uint64_t handle(std::size_t r) const { return lineStarts_[r]; }
  std::uint64_t handleLimit() const { return rows_.size() + 1; }
  // Hints that the row with handle h will be read soon.
  void prefetchAt(std::uint64_t h) const { __builtin_prefetch(rows_.data() + h); }
  // Loads the first byte of the row with handle h, so that it is in the
  // cache when read: stronger than a hint, and it may wait for memory.
  void touchAt(std::uint64_t h) const {
    const char first = rows_.data()[h];
    __asm__ volatile("" : : "r"(first));
  }

  // Reads rows one at a time; one reader per thread.
  class Reader {
   public:
    explicit Reader(const TextTable& table) : table_(&table) {}
    // REQUIRES: r < rowCount(). Exactly colNum() cells, valid until the next
    // read. Reading the same row twice in a row costs nothing.
    std::span<const std::string_view> read(std::size_t r) { return readAt(table_->lineStarts_[r]); }
    // The same for the row with handle h.
    std::span<const std::string_view> readAt(std::uint64_t h);

   private:
    const TextTable* table_;
    std::vector<std::string_view> cells_;
    std::uint64_t last_ = static_cast<std::uint64_t>(-1);
  };

 private:
  std::vector<std::string> names_;
  std::string_view rows_;
  OffsetArray lineStarts_;
};

enum class ReadStatus {
  kOk,
  // The query header lacks "(" or ")", or the input ends before all of its
  // table sections have begun.
  kMalformed,
};

struct QueryTables {
  ReadStatus status = ReadStatus::kOk;
  std::vector<TextTable> tables;  // in section order; n >= 1 when status is kOk
};

// Reads the query header and its n table sections from the input text. Reads
// no further than the end of the n-th section. A line ends at "\n"; one "\r"
// right before it, or one "\r" that is the very last byte of the input,
// belongs to the line break too, so files written on Windows read the same.
// REQUIRES: `input` outlives the tables.
QueryTables readQuery(std::string_view input);

// A copy of a table read from the input, for code that wants a Table.
Table toTable(const TextTable& t);

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_INPUT_READER_H_
