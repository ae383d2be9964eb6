#include "table/streamed_fold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table/join_testing.h"

namespace reljoiner {
namespace {

using namespace join_testing;

// Joins that make thousands of rows of one row (many rows of one key, a
// cross product) pass their rows on to the next join while they are still
// matching: the rows still come out whole and in order, the last join
// dropping some.
TEST(StreamedFoldTest, JoinsThatMultiplyRowsPassThemOnMidJoin) {
  Rows t0;
  for (int i = 0; i < 5; ++i) t0.push_back({"l" + std::to_string(i), std::to_string(i % 2)});
  Rows t1;  // 5,000 rows of key 0, 3 of key 1
  for (int i = 0; i < 5003; ++i) t1.push_back({i < 5000 ? "0" : "1", "v" + std::to_string(i)});
  Rows t2;  // no shared column: every row with each of these
  for (int i = 0; i < 3; ++i) t2.push_back({"c" + std::to_string(i)});
  Rows t3;  // keeps the V of every seventh T1 row
  for (int i = 0; i < 5003; i += 7) t3.push_back({"v" + std::to_string(i), "w"});
  const std::vector<Table> tables = {makeTable({"L", "K"}, t0), makeTable({"K", "V"}, t1),
                                     makeTable({"C"}, t2), makeTable({"V", "W"}, t3)};
  Table expected = tables[0];
  for (std::size_t t = 1; t < tables.size(); ++t) expected.Join(tables[t]);
  ASSERT_GT(expected.rowCount(), 6000u);
  EXPECT_TRUE(streamedFoldRows(tables, {}) == rowsOf(expected));
  EXPECT_TRUE(streamedFoldRows(tables, {1, 2, 4}) == rowsOf(expected));
}

}  // namespace
}  // namespace reljoiner
