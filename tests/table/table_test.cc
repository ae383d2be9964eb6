/*
 * Checks Table by filling it through insertRow and reading it back as strings with getRow and
 * cell. Tables start empty in two ways: from names given to the constructor, or default-made and
 * then sized and named. Whole contents are compared, so an extra or missing cell fails a test as a
 * wrong one does.
 */
#include "table/table.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace reljoiner {
namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows rowsOf(const Table& t) {
  Rows rows;
  for (std::size_t r = 0; r < t.rowCount(); ++r) rows.push_back(t.getRow(r));
  return rows;
}

// The width is set before the names, so setCols gets exactly as many names as the table has
// columns.
Table makeTable(std::vector<std::string_view> names) {
  Table t;
  t.setColNum(names.size());
  t.setCols(names);
  return t;
}

TEST(TableTest, FilledAsTheReaderDoes) {
  Table t = makeTable({"A", "B", "C"});
  EXPECT_EQ(t.rowCount(), 0u);
  EXPECT_EQ(t.getCols(), (std::vector<std::string>{"A", "B", "C"}));

  // Entries past the column count are not read.
  const std::vector<std::string_view> wide = {"1", "2", "3", "4", "5"};
  t.insertRow(wide);
  const std::vector<std::string_view> row = {"x", "", "z"};
  t.insertRow(row);
  EXPECT_EQ(rowsOf(t), (Rows{{"1", "2", "3"}, {"x", "", "z"}}));
  EXPECT_EQ(t.cell(1, 2), "z");
}

TEST(TableTest, NamesConstructorGivesAnEmptyRelation) {
  Table t({"K", "V"});
  EXPECT_EQ(t.colNum(), 2u);
  EXPECT_EQ(t.rowCount(), 0u);
  const std::vector<std::string_view> row = {"k", "v"};
  t.insertRow(row);
  EXPECT_EQ(rowsOf(t), (Rows{{"k", "v"}}));
}

TEST(TableTest, OneColumnRow) {
  Table t = makeTable({"A"});
  const std::vector<std::string_view> row = {"a"};
  t.insertRow(row);
  EXPECT_EQ(t.getRow(0), std::vector<std::string>{"a"});
}

TEST(TableTest, CopiesAreIndependent) {
  Table source({"A", "B"});
  const std::vector<std::string_view> row = {"1", "x"};
  source.insertRow(row);

  // The copy then gets a row and new names; storage shared with the source would show in the
  // source's checks below.
  Table copy = source;
  const std::vector<std::string_view> more = {"2", "y", "extra"};
  copy.insertRow(more);
  const std::vector<std::string_view> renamed = {"P", "Q"};
  copy.setCols(renamed);

  EXPECT_EQ(rowsOf(source), (Rows{{"1", "x"}}));
  EXPECT_EQ(source.getCols(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(rowsOf(copy), (Rows{{"1", "x"}, {"2", "y"}}));
  EXPECT_EQ(copy.getCols(), (std::vector<std::string>{"P", "Q"}));
}

TEST(TableTest, ColumnsAddedLaterHoldEmptyCells) {
  Table t({"A"});
  const std::vector<std::string_view> row = {"a"};
  t.insertRow(row);
  // The table widens with a row already stored, which must then read back with two cells.
  t.setColNum(2);
  EXPECT_EQ(rowsOf(t), (Rows{{"a", ""}}));
}

TEST(TableTest, NoFixedCapacity) {
  constexpr std::size_t kCols = 120;
  constexpr std::size_t kRows = 25000;
  std::vector<std::string> names;
  for (std::size_t c = 0; c < kCols; ++c) names.push_back(std::to_string(c) + "c");
  Table t(names);
  // These buffers are overwritten for each row, so cell(0, 0) still reads "0" at the end only if
  // the table keeps its own bytes.
  std::vector<std::string> cells(kCols);
  std::vector<std::string_view> views(kCols);
  for (std::size_t r = 0; r < kRows; ++r) {
    for (std::size_t c = 0; c < kCols; ++c) {
      cells[c] = std::to_string(r * kCols + c);
      views[c] = cells[c];
    }
    t.insertRow(views);
  }
  // Asserted first, since the reads below need these sizes. Cells count up row by row: row 12345,
  // column 67 holds 12345 * 120 + 67 = 1481467.
  ASSERT_EQ(t.rowCount(), kRows);
  ASSERT_EQ(t.colNum(), kCols);
  EXPECT_EQ(t.cell(0, 0), "0");
  EXPECT_EQ(t.cell(kRows - 1, kCols - 1), std::to_string(kRows * kCols - 1));
  EXPECT_EQ(t.cell(12345, 67), std::to_string(12345 * kCols + 67));
}

}  // namespace
}  // namespace reljoiner
