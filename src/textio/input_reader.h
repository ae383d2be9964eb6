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
#include <string_view>
#include <vector>

#include "table/table.h"
#include "textio/line_reader.h"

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

enum class ReadStatus {
  kOk,
  // The query header lacks "(" or ")", or the input ends before all of its
  // table sections have begun.
  kMalformed,
  // The source reported a read error.
  kReadFailed,
};

struct QueryTables {
  ReadStatus status = ReadStatus::kOk;
  std::vector<Table> tables;  // in section order; n >= 1 when status is kOk
};

// Reads the query header and its n table sections from `in`. Reads no further
// than the end of the n-th section.
QueryTables readQuery(LineReader& in);

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_INPUT_READER_H_
