#include "table/table.h"

#include <utility>

namespace reljoiner {

Table::Table(std::vector<std::string> names)
    : colNames_(std::move(names)), cells_(colNames_.size()) {}

void Table::setColNum(std::size_t n) {
  colNames_.resize(n);
  const std::size_t old = cells_.size();
  cells_.resize(n);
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
  ++rowCount_;
}

}  // namespace reljoiner
