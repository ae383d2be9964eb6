/*
 * Holds a relation as parallel columns: each change here keeps every column at rowCount_ cells,
 * and a join builds a separate table that then replaces this one.
 */
#include "table/table.h"

#include <utility>

#include "table/join.h"

namespace reljoiner {

Table::Table(std::vector<std::string> names)
    : colNames_(std::move(names)), cells_(colNames_.size()) {}

void Table::setColNum(std::size_t n) {
  colNames_.resize(n);
  const std::size_t old = cells_.size();
  cells_.resize(n);
  // Going from 2 to 4 columns with 3 rows held gives columns 2 and 3 three empty cells each;
  // shrinking skips the loop.
  for (std::size_t c = old; c < n; ++c) cells_[c].appendEmpty(rowCount_);
}

void Table::setCols(std::span<const std::string_view> names) {
  for (std::size_t c = 0; c < colNames_.size(); ++c) colNames_[c].assign(names[c]);
}

std::vector<std::string> Table::getRow(std::size_t r) const {
  std::vector<std::string> row;
  row.reserve(cells_.size());
  for (const Column& column : cells_) row.emplace_back(column[r]);
  return row;
}

void Table::insertRow(std::span<const std::string_view> row) {
  for (std::size_t c = 0; c < cells_.size(); ++c) cells_[c].push_back(row[c]);
  // Counted apart from the cells, so rows of a table without columns still count.
  ++rowCount_;
}

Table& Table::Join(const Table& other) {
  const NaturalJoin<Table> join(getCols(), other);
  std::vector<std::string> names = getCols();
  for (const std::string_view name : join.keptNames()) names.emplace_back(name);
  Table joined(std::move(names));
  // Reused for every match, refilled from index 0; its size is the left names plus the kept ones.
  std::vector<std::string_view> row(joined.colNum());
  join.forEachMatch(*this, 0, rowCount(),
                    [&](std::size_t, Cells leftCells, std::uint64_t h, auto& right) {
                      std::size_t c = 0;
                      join.forEachResultCell(leftCells, right, h,
                                             [&](std::string_view cell) { row[c++] = cell; });
                      joined.insertRow(row);
                    });
  *this = std::move(joined);
  return *this;
}

}  // namespace reljoiner
