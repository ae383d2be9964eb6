#ifndef RELJOINER_TABLE_TABLE_H_
#define RELJOINER_TABLE_TABLE_H_

// Table: one relation held in memory, an ordered list of column names and an
// ordered list of rows with one text cell per column. Names and cells are
// byte strings compared byte for byte; there are no types and no null marker.
//
// Storage is by column (see column.h) and grows with the data: any number of
// rows and columns, bounded only by memory. Copies are deep.
//
// Who uses it: Table and Table::Join are the relation and the join as the
// system defines them, kept as its API; the tests, benchmarks and fuzzer
// use them as the plain oracle that the run is checked against (with
// textio/table_io.h to read and write them). The run itself reads
// TextTables (textio/text_table.h) and folds them by reference (fold.h).
//
// Typical use, as the input reader fills a table:
//
//   Table t;
//   t.setColNum(2);
//   t.setCols(names);      // REQUIRES: names.size() >= colNum()
//   t.insertRow(fields);   // REQUIRES: fields.size() >= colNum(); extra fields are ignored
//
// Thread safety: const methods may be called concurrently; anything else needs
// outside synchronisation.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "table/column.h"

namespace reljoiner {

class Table {
 public:
  Table() = default;
  // A table with these column names and no rows.
  explicit Table(std::vector<std::string> names);

  std::size_t colNum() const { return colNames_.size(); }
  std::size_t rowCount() const { return rowCount_; }

  // Sets the number of columns. New columns get empty names and, in rows
  // already held, empty cells; dropped columns lose their cells.
  void setColNum(std::size_t n);

  // REQUIRES: names.size() >= colNum(). Copies names[0 .. colNum()-1].
  void setCols(std::span<const std::string_view> names);

  const std::vector<std::string>& getCols() const { return colNames_; }

  // REQUIRES: r < rowCount(). A copy of row r; for hot paths use cell().
  std::vector<std::string> getRow(std::size_t r) const;

  // REQUIRES: r < rowCount(), c < colNum(). Valid until the table changes.
  std::string_view cell(std::size_t r, std::size_t c) const { return cells_[c][r]; }

  // REQUIRES: c < colNum().
  const Column& column(std::size_t c) const { return cells_[c]; }

  // Row h's cells into `cells` (REQUIRES: h < rowCount(), cells.size() ==
  // colNum()); returns how many are the row's: all (see TextTable).
  std::size_t readInto(std::uint64_t h, std::span<std::string_view> cells, std::size_t) const {
    for (std::size_t c = 0; c < cells.size(); ++c) cells[c] = cell(static_cast<std::size_t>(h), c);
    return cells.size();
  }

  // Appends a row. REQUIRES: row.size() >= colNum(); entries past colNum()
  // are not read.
  void insertRow(std::span<const std::string_view> row);

  // Replaces this table by its natural join with `other` (see join.h) and
  // returns it.
  Table& Join(const Table& other);

  // A row's handle (see table/relation.h) is its number. Rows are read cell
  // by cell from their columns: there is nothing worth fetching ahead.
  std::uint64_t handle(std::size_t r) const { return r; }
  std::uint64_t handleLimit() const { return rowCount_; }

  // Reads rows one at a time as spans of cells (see table/relation.h); one
  // reader per thread.
  class Reader {
   public:
    explicit Reader(const Table& table) : table_(&table), cells_(table.colNum()) {}
    // REQUIRES: r < rowCount(). Valid until the next read.
    std::span<const std::string_view> read(std::size_t r) {
      table_->readInto(r, cells_, cells_.size());
      return cells_;
    }
    std::span<const std::string_view> readAt(std::uint64_t h) {
      return read(static_cast<std::size_t>(h));
    }

   private:
    const Table* table_;
    std::vector<std::string_view> cells_;
  };

 private:
  std::size_t rowCount_ = 0;
  std::vector<std::string> colNames_;
  std::vector<Column> cells_;  // cells_[c][r]: row r of column c
};

}  // namespace reljoiner

#endif  // RELJOINER_TABLE_TABLE_H_
