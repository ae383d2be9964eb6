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
// Lists are split by trunc (textio/trunc.h); lines end as base/line_break.h
// says, so files written on Windows read the same. The rest of the query
// header's last line (after ")") is read as an ordinary line: normally empty
// and skipped, otherwise taken as the first table header. Whatever follows
// the n-th section is not read.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/offsets.h"
#include "textio/diagnostics.h"
#include "textio/text_table.h"

namespace reljoiner {

enum class ReadStatus {
  kOk,
  // The query header lacks "(" or ")", or the input ends before all of its
  // table sections have begun.
  kMalformed,
};

struct QueryTables {
  QueryTables() = default;
  // The tables point into the lists below: moved together, they stay valid;
  // a copy's would point into the original's.
  QueryTables(QueryTables&&) noexcept = default;
  QueryTables& operator=(QueryTables&&) noexcept = default;
  QueryTables(const QueryTables&) = delete;
  QueryTables& operator=(const QueryTables&) = delete;

  ReadStatus status = ReadStatus::kOk;
  std::vector<TextTable> tables;  // in section order; n >= 1 when status is kOk
  // Every table's column names (views of the input) and line starts, laid
  // end to end: a query may have very many small tables, and a block each
  // would cost more than they hold.
  std::vector<std::string_view> names;
  // The names' bytes, where they were copied out of the input (see
  // ReadLimits::gatheredNameBytes); else empty.
  std::vector<char> nameBytes;
  OffsetArray lineStarts;
  // Where each table's header line starts in the input, and the table's
  // name there (before its "(").
  std::vector<std::uint64_t> headerStarts;
  std::vector<std::string_view> tableNames;
};

// How much of the rows' bookkeeping a reading may keep.
struct ReadLimits {
  static constexpr std::uint64_t kNone = static_cast<std::uint64_t>(-1);
  // The line starts of every row are kept while they take at most this
  // many bytes; past it, none are, and the tables are read in order only
  // (TextTable::inOrderOnly), as a join that does not fit in memory reads
  // them.
  std::uint64_t lineStartBytes = kNone;
  // Where given, how far into the input the reading has got, stored every
  // megabyte or so: for a pass over the same input at the same time (the
  // echo), which may let go of the pages both have read.
  std::atomic<std::uint64_t>* reached = nullptr;
  // Where not 0, the column names are copied out of the input into one
  // block (QueryTables::nameBytes) where they take at most this many bytes:
  // for a mapped input whose pages may be let go before the names are
  // paired, which compares each with names from all over the input.
  std::uint64_t gatheredNameBytes = 0;
};

// Reads the query header and its n table sections from the input text. Reads
// no further than the end of the n-th section (but for a look at whether
// anything follows it). With `diagnostics`, says why a malformed input is
// malformed, and notes the slips it passes (see diagnostics.h): rows short
// of their columns or past them, row lines that look like table headers,
// names the query gives otherwise than the sections, column names repeated
// in a table, text after the last section read. The items of every row are
// counted in the pass that finds the rows.
// REQUIRES: `input` outlives the tables.
QueryTables readQuery(std::string_view input, Diagnostics* diagnostics = nullptr,
                      const ReadLimits& limits = {});

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_INPUT_READER_H_
