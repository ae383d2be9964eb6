// Rows put into a block as lines and read back as a table: from their cells,
// or from their cells already joined by "," as the result writes them.

#include "query/lines_table.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace reljoiner {
namespace {

using Row = std::vector<std::string>;

std::string joinedByCommas(const Row& row) {
  std::string joined;
  for (std::size_t c = 0; c < row.size(); ++c) joined += (c > 0 ? "," : "") + row[c];
  return joined;
}

// Rows the reading could take for others: cells that start with the space a
// comma's cutting drops, a "\r" that ends the line (which a line break could
// take for its own), empty cells.
const std::vector<Row> kRows = {
    {"a", "b", "c"},       {"", "", ""},       {""},           {" lead", "x"},
    {"x", " lead"},        {"x", "  two"},     {"x", " "},     {"x", "end\r"},
    {"mid\rdle", "x"},     {"x", "", "\r"},    {" first", ""}, {"\r"},
    {"a b", "c  d", "e "}, {"x", " y", "z\r"},
};

TEST(LinesTableTest, JoinedRowsReadBackAsTheirCells) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(testing::PrintToString(row));
    const std::vector<std::string_view> names(row.size(), "N");
    const std::string joined = joinedByCommas(row);
    PodBuffer<char> fromJoined;
    const bool asTheyStand = appendJoinedLine(fromJoined, joined);
    PodBuffer<char> fromCells;
    const std::vector<std::string_view> cells(row.begin(), row.end());
    appendCellsLine(fromCells, cells);
    for (const PodBuffer<char>* block : {&fromJoined, &fromCells}) {
      const LinesTable lines(names, *block);
      ASSERT_EQ(lines.table.rowCount(), 1u);
      TextTable::Reader reader(lines.table);
      const Cells read = reader.read(0);
      EXPECT_EQ(std::vector<std::string>(read.begin(), read.end()), row);
    }
    // Copied as they stand exactly where no cell but the first starts with
    // a space; the line is then the joined cells, to be written whole.
    bool spaced = false;
    for (std::size_t c = 1; c < row.size(); ++c) spaced = spaced || row[c].starts_with(' ');
    EXPECT_EQ(asTheyStand, !spaced);
    if (asTheyStand) {
      const LinesTable lines(names, fromJoined);
      EXPECT_EQ(lines.table.lineAt(lines.table.handle(0)), joined);
    }
  }
}

TEST(LinesTableTest, ABlockOfManyJoinedRowsKeepsEachRow) {
  const std::vector<std::string_view> names(3, "N");
  std::vector<Row> rows;
  for (const Row& row : kRows) {
    if (row.size() == 3) rows.push_back(row);
  }
  PodBuffer<char> block;
  for (const Row& row : rows) appendJoinedLine(block, joinedByCommas(row));
  const LinesTable lines(names, block);
  ASSERT_EQ(lines.table.rowCount(), rows.size());
  TextTable::Reader reader(lines.table);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Cells read = reader.read(r);
    EXPECT_EQ(std::vector<std::string>(read.begin(), read.end()), rows[r]) << "row " << r;
  }
}

}  // namespace
}  // namespace reljoiner
