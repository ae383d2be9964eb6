/*
 * Checks that a column gives back its cells unchanged and in order, and that the offset array
 * under it turns wide only when a value exceeds its limit. Cells are compared after the last
 * append, so those stored before a switch are read through the wide form.
 */
#include "table/column.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/offsets.h"

namespace reljoiner {
namespace {

std::vector<std::string> contents(const Column& column) {
  std::vector<std::string> out;
  for (std::size_t r = 0; r < column.size(); ++r) out.emplace_back(column[r]);
  return out;
}

TEST(ColumnTest, KeepsCellsInOrderWithEmptyAndBinaryCells) {
  Column column;
  // The length is given because a string made from the bare literal would end at the NUL.
  const std::string binary("a\0\xff", 3);
  for (const std::string& cell : {std::string("x"), std::string(), binary, std::string("yz")}) {
    column.push_back(cell);
  }
  column.appendEmpty(2);
  EXPECT_EQ(contents(column), (std::vector<std::string>{"x", "", binary, "yz", "", ""}));
}

TEST(ColumnTest, SwitchesToWideOffsetsWithoutLosingCells) {
  // A tiny limit stands in for the 4 GiB one, so the switch happens mid-column.
  Column column(/*narrowLimit=*/5);
  std::vector<std::string> expected;
  // The text's running length goes 2, 4, 4, 7, so "efg" is the first cell to pass the limit of 5.
  for (const char* cell : {"ab", "cd", "", "efg", "h", "ijklmnop"}) {
    column.push_back(cell);
    expected.emplace_back(cell);
  }
  EXPECT_TRUE(column.wide());
  column.appendEmpty(1);
  expected.emplace_back();
  EXPECT_EQ(contents(column), expected);
}

// The offsets under Column, also used for row numbers and line starts.
TEST(OffsetArrayTest, WidensForTheFirstValueThatDoesNotFit) {
  OffsetArray offsets(/*narrowLimit=*/100);
  offsets.push_back(7);
  // A value equal to the limit still fits; 101 below is the first that does not.
  offsets.append(2, 100);
  EXPECT_FALSE(offsets.wide());
  offsets.append(2, 101);
  EXPECT_TRUE(offsets.wide());
  offsets.push_back(std::uint64_t{1} << 40);
  const std::vector<std::uint64_t> expected = {7, 100, 100, 101, 101, std::uint64_t{1} << 40};
  ASSERT_EQ(offsets.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(offsets[i], expected[i]) << i;
}

}  // namespace
}  // namespace reljoiner
