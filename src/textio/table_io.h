#ifndef RELJOINER_TEXTIO_TABLE_IO_H_
#define RELJOINER_TEXTIO_TABLE_IO_H_

// Table (table/table.h), the relation held in memory, to and from the text
// formats: a table read from the input copied into a Table, and a Table's
// result block on a standard stream.
//
// The run itself never holds a Table: it reads TextTables (text_table.h)
// and folds them by reference. Table, its Join and these two are the
// relation and the join as the system defines them, kept as its API and
// used by the tests, the benchmarks and the fuzzer as the plain oracle the
// run's fast paths are checked against.

#include <ostream>

#include "table/table.h"
#include "textio/text_table.h"

namespace reljoiner {

// A copy of a table read from the input.
Table toTable(const TextTable& t);

// The result block of `t` (see result_writer.h), written to a standard
// stream.
std::ostream& operator<<(std::ostream& out, const Table& t);

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_TABLE_IO_H_
