#include "table/join.h"
#include "table/batch_sizes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "table/join_testing.h"
#include "table/table.h"
#include "textio/input_reader.h"
#include "textio/table_io.h"

namespace reljoiner {
namespace {

using namespace join_testing;

struct JoinCase {
  const char* what;
  Table left;
  Table right;
  std::vector<std::string> cols;
  Rows rows;
};

TEST(JoinTest, Cases) {
  const std::vector<JoinCase> cases = {
      {"one shared column",
       makeTable({"A", "B"}, {{"1", "x"}, {"2", "y"}}),
       makeTable({"B", "C"}, {{"x", "10"}, {"y", "20"}, {"z", "30"}}),
       {"A", "B", "C"},
       {{"1", "x", "10"}, {"2", "y", "20"}}},
      {"no shared column: cross product in left-then-right order",
       makeTable({"A"}, {{"a1"}, {"a2"}}),
       makeTable({"B"}, {{"b1"}, {"b2"}}),
       {"A", "B"},
       {{"a1", "b1"}, {"a1", "b2"}, {"a2", "b1"}, {"a2", "b2"}}},
      {"identical column lists: a left row once per equal right row",
       makeTable({"A", "B"}, {{"1", "x"}, {"2", "y"}}),
       makeTable({"A", "B"}, {{"1", "x"}, {"1", "x"}, {"2", "z"}}),
       {"A", "B"},
       {{"1", "x"}, {"1", "x"}}},
      {"case and spaces count",
       makeTable({"K"}, {{"x"}, {"x "}, {"X"}}),
       makeTable({"K", "V"}, {{" x", "1"}, {"X", "2"}, {"x", "3"}}),
       {"K", "V"},
       {{"x", "3"}, {"X", "2"}}},
      {"many to many keeps right rows ascending per left row",
       makeTable({"K", "L"}, {{"a", "1"}, {"b", "2"}, {"a", "3"}}),
       makeTable({"R", "K"}, {{"p", "a"}, {"q", "b"}, {"r", "a"}}),
       {"K", "L", "R"},
       {{"a", "1", "p"}, {"a", "1", "r"}, {"b", "2", "q"}, {"a", "3", "p"}, {"a", "3", "r"}}},
      {"two shared columns",
       makeTable({"A", "B", "C"}, {{"1", "2", "x"}, {"1", "3", "y"}}),
       makeTable({"A", "D", "B"}, {{"1", "d1", "3"}, {"1", "d2", "2"}, {"2", "d3", "2"}}),
       {"A", "B", "C", "D"},
       {{"1", "2", "x", "d2"}, {"1", "3", "y", "d1"}}},
      {"empty left",
       makeTable({"A", "B"}, {}),
       makeTable({"B", "C"}, {{"x", "1"}}),
       {"A", "B", "C"},
       {}},
      {"empty right",
       makeTable({"A", "B"}, {{"1", "x"}}),
       makeTable({"B", "C"}, {}),
       {"A", "B", "C"},
       {}},
      {"empty right, nothing shared",
       makeTable({"A"}, {{"1"}}),
       makeTable({"B"}, {}),
       {"A", "B"},
       {}},
      {"empty cells are values like any other",
       makeTable({"A", "B"}, {{"", "1"}, {"x", "2"}}),
       makeTable({"A", "C"}, {{"", "e"}}),
       {"A", "B", "C"},
       {{"", "1", "e"}}},
      // Shared columns in another relative order on the right.
      {"shared columns crossed",
       makeTable({"A", "B"}, {{"1", "2"}, {"2", "1"}}),
       makeTable({"B", "C", "A"}, {{"2", "c", "1"}, {"1", "d", "1"}}),
       {"A", "B", "C"},
       {{"1", "2", "c"}}},
      // A name twice on the left: both cells must equal the right one.
      {"name repeated on the left",
       makeTable({"A", "A"}, {{"1", "1"}, {"1", "2"}}),
       makeTable({"A", "B"}, {{"1", "b"}, {"2", "c"}}),
       {"A", "A", "B"},
       {{"1", "1", "b"}}},
      // A name twice on the right: both right columns are dropped, and a right
      // row whose two cells differ agrees with nothing.
      {"name repeated on the right",
       makeTable({"A"}, {{"1"}, {"2"}}),
       makeTable({"A", "B", "A"}, {{"1", "x", "1"}, {"2", "y", "3"}}),
       {"A", "B"},
       {{"1", "x"}}},
      {"a name repeated only inside the right table is no key",
       makeTable({"A"}, {{"1"}}),
       makeTable({"B", "B"}, {{"x", "y"}}),
       {"A", "B", "B"},
       {{"1", "x", "y"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Table left = c.left;
    Table& returned = left.Join(c.right);
    EXPECT_EQ(&returned, &left);
    EXPECT_EQ(left.getCols(), c.cols);
    EXPECT_EQ(rowsOf(left), c.rows);
  }
}

TEST(JoinTest, LeftTableHoldsOnlyTheResultAndRightIsUnchanged) {
  Table left = makeTable({"A", "B"}, {{"1", "x"}, {"2", "q"}});
  const Table right = makeTable({"B", "C"}, {{"x", "10"}});
  left.Join(right);
  EXPECT_EQ(rowsOf(left), (Rows{{"1", "x", "10"}}));
  EXPECT_EQ(rowsOf(right), (Rows{{"x", "10"}}));
  EXPECT_EQ(right.getCols(), (std::vector<std::string>{"B", "C"}));
}

TEST(JoinTest, JoinWithItself) {
  Table t = makeTable({"A", "B"}, {{"1", "x"}, {"1", "x"}, {"2", "y"}});
  t.Join(t);
  EXPECT_EQ(rowsOf(t), (Rows{{"1", "x"}, {"1", "x"}, {"1", "x"}, {"1", "x"}, {"2", "y"}}));
}

// Half the cases with every key colliding, so that keys that differ are
// compared as well as told apart by their hashes.
TEST(JoinTest, RandomTablesMatchTheNestedLoop) {
  std::mt19937 rng(20261216);
  for (int i = 0; i < 5000; ++i) {
    std::optional<EveryKeyCollides> collide;
    if (i % 2 == 1) collide.emplace();
    const Table left = randomTable(rng);
    const Table right = randomTable(rng);
    const Table expected = nestedLoopJoin(left, right);
    Table actual = left;
    actual.Join(right);
    ASSERT_EQ(actual.getCols(), expected.getCols()) << "case " << i;
    ASSERT_EQ(rowsOf(actual), rowsOf(expected)) << "case " << i;
  }
}

// Tables of more than four billion rows (or of text) take 64-bit handles in
// the index; a limit of 0 makes every join take them. The wide index must
// pair the same rows, in the same order, as the narrow one (which the nested
// loop checks above).
TEST(JoinTest, WideIndexPairsLikeTheNarrowOne) {
  using Pairs = std::vector<std::pair<std::size_t, std::uint64_t>>;
  const auto pairsOf = [](const Table& left, const NaturalJoin<Table>& join) {
    Pairs pairs;
    join.forEachMatch(left, 0, left.rowCount(), [&](std::size_t l, auto, std::uint64_t h, auto&) {
      pairs.emplace_back(l, h);
    });
    return pairs;
  };
  std::mt19937 rng(64);
  for (int i = 0; i < 2000; ++i) {
    const Table left = randomTable(rng);
    const Table right = randomTable(rng);
    const Pairs narrow = pairsOf(left, NaturalJoin<Table>(left.getCols(), right));
    const Pairs wide = pairsOf(left, NaturalJoin<Table>(left.getCols(), right, /*narrowLimit=*/0));
    ASSERT_EQ(wide, narrow) << "case " << i;
  }
}

// A join moved elsewhere (the original gone) pairs the same rows: its index
// owns what it reads instead of pointing into the moved-from join.
TEST(JoinTest, AMovedJoinStillPairs) {
  std::mt19937 rng(11);
  for (int i = 0; i < 300; ++i) {
    const Table left = randomTable(rng);
    const Table right = randomTable(rng);
    auto made = std::make_unique<NaturalJoin<Table>>(left.getCols(), right);
    std::vector<std::pair<std::size_t, std::uint64_t>> expected;
    made->forEachMatch(left, 0, left.rowCount(), [&](std::size_t l, Cells, std::uint64_t h, auto&) {
      expected.emplace_back(l, h);
    });
    std::vector<NaturalJoin<Table>> moved;
    moved.push_back(std::move(*made));
    made.reset();
    moved.reserve(8);  // moves it once more
    std::vector<std::pair<std::size_t, std::uint64_t>> got;
    moved[0].forEachMatch(
        left, 0, left.rowCount(),
        [&](std::size_t l, Cells, std::uint64_t h, auto&) { got.emplace_back(l, h); });
    ASSERT_EQ(got, expected) << "case " << i;
  }
}

// Joining each half of the left table on its own gives the rows the whole must
// give, in the same order. A join by reference this large splits the left
// rows between two threads, whose halves must meet in order.
TEST(JoinTest, LargeJoinKeepsLeftRowOrder) {
  constexpr int kLeftRows = 60000;  // above the two-thread threshold, each half below it
  Rows leftRows;
  Rows firstHalf;
  Rows secondHalf;
  for (int i = 0; i < kLeftRows; ++i) {
    std::vector<std::string> row = {std::to_string(i), std::to_string(i % 331)};
    (i < kLeftRows / 2 ? firstHalf : secondHalf).push_back(row);
    leftRows.push_back(std::move(row));
  }
  Rows rightRows;
  for (int i = 0; i < 700; ++i)
    rightRows.push_back({std::to_string(i % 347), "r" + std::to_string(i)});
  const Table right = makeTable({"K", "V"}, rightRows);

  Table whole = makeTable({"L", "K"}, leftRows);
  whole.Join(right);
  Table first = makeTable({"L", "K"}, firstHalf);
  first.Join(right);
  Table second = makeTable({"L", "K"}, secondHalf);
  second.Join(right);

  Rows expected = rowsOf(first);
  const Rows more = rowsOf(second);
  expected.insert(expected.end(), more.begin(), more.end());
  ASSERT_GT(expected.size(), std::size_t{kLeftRows});
  EXPECT_TRUE(rowsOf(whole) == expected);

  const std::vector<Table> tables = {makeTable({"L", "K"}, leftRows), right};
  Fold<Table> joined(tables);
  joined.joinNext();
  EXPECT_EQ(namesOf(joined.getCols()), whole.getCols());
  EXPECT_TRUE(rowsOf(joined) == expected);
}

// A right table this large is indexed by two threads, each taking the keys
// of one half of the hash range.
TEST(JoinTest, LargeRightTableMatchesTheNestedLoop) {
  std::mt19937 rng(11);
  Rows leftRows;
  for (int i = 0; i < 300; ++i) {
    leftRows.push_back(
        {std::to_string(rng() % 6000), std::to_string(rng() % 3), "l" + std::to_string(i)});
  }
  Rows rightRows;
  for (int i = 0; i < 40000; ++i) {
    rightRows.push_back({std::to_string(i % 3), std::to_string(i % 5000), "r" + std::to_string(i)});
  }
  const Table left = makeTable({"K", "J", "A"}, leftRows);
  const Table right = makeTable({"J", "K", "B"}, rightRows);
  const Table expected = nestedLoopJoin(left, right);
  Table actual = left;
  actual.Join(right);
  ASSERT_GT(expected.rowCount(), 50u);
  EXPECT_EQ(actual.getCols(), expected.getCols());
  EXPECT_TRUE(rowsOf(actual) == rowsOf(expected));

  // The same index built on one thread only (as a streamed fold builds two
  // at once) pairs the same rows in the same order.
  using Pairs = std::vector<std::pair<std::size_t, std::uint64_t>>;
  const auto pairsOf = [&](const NaturalJoin<Table>& join) {
    Pairs pairs;
    join.forEachMatch(left, 0, left.rowCount(), [&](std::size_t l, auto, std::uint64_t h, auto&) {
      pairs.emplace_back(l, h);
    });
    return pairs;
  };
  const JoinColumns columns(nameViews(left.getCols()), nameViews(right.getCols()));
  const Pairs split = pairsOf(NaturalJoin<Table>(columns, right, IndexThreads::kUpToTwo));
  EXPECT_EQ(split.size(), expected.rowCount());
  EXPECT_TRUE(pairsOf(NaturalJoin<Table>(columns, right, IndexThreads::kOne)) == split);
}

// The same for a right table read from text, where a row's handle (its
// line's offset) is not its number: keys of one, two, three and seven rows,
// the rows of a key scattered, lines of uneven length, enough rows for two
// threads to build the index, and the key in the right table's second column.
// An index that took a row number for a handle, or lost a key's last row,
// pairs differently from the one over the same rows in memory.
TEST(JoinTest, LargeTextTablePairsAsItsCopyDoes) {
  std::mt19937 rng(1217);
  std::vector<std::size_t> keys;
  for (std::size_t k = 0; keys.size() < 40000; ++k) {
    static constexpr std::size_t kRowsOfKey[] = {1, 2, 3, 7};
    keys.insert(keys.end(), kRowsOfKey[k % 4], k);
  }
  std::shuffle(keys.begin(), keys.end(), rng);
  std::string text = "Q(L, R)\n\nL(K, A)\n";
  for (int i = 0; i < 3000; ++i) {
    text += "k" + std::to_string(rng() % 20000) + ",a" + std::to_string(i) + "\n";
  }
  text += "\nR(B, K)\n";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    text += std::string(rng() % 9, 'b') + std::to_string(i) + ",k" + std::to_string(keys[i]) + "\n";
  }
  const QueryTables query = readQuery(text);
  ASSERT_EQ(query.status, ReadStatus::kOk);
  const TextTable& left = query.tables[0];
  const TextTable& right = query.tables[1];
  ASSERT_GE(right.rowCount(), kParallelRows);
  const Table leftCopy = toTable(left);
  const Table rightCopy = toTable(right);

  const NaturalJoin<Table> copyJoin(leftCopy.getCols(), rightCopy);
  Rows expected;
  copyJoin.forEachMatch(leftCopy, 0, leftCopy.rowCount(), rowCollector(expected, copyJoin));
  ASSERT_GT(expected.size(), 3000u);
  for (const IndexThreads threads : {IndexThreads::kUpToTwo, IndexThreads::kOne}) {
    const NaturalJoin<TextTable> join(
        JoinColumns(nameViews(left.getCols()), nameViews(right.getCols())), right, threads);
    Rows rows;
    join.forEachMatch(left, 0, left.rowCount(), rowCollector(rows, join));
    EXPECT_TRUE(rows == expected) << (threads == IndexThreads::kOne ? "one thread" : "two");
  }
}

TEST(JoinTest, PairsVeryWideTables) {
  constexpr std::size_t kCols = 100000;
  std::vector<std::string> leftNames;
  std::vector<std::string> rightNames;
  for (std::size_t c = 0; c < kCols; ++c) {
    leftNames.push_back(std::to_string(c) + "L");
    rightNames.push_back(std::to_string(c) + "R");
  }
  rightNames[kCols - 1] = leftNames[0];  // one shared column, far apart
  std::vector<std::string_view> leftRow(kCols, "v");
  std::vector<std::string_view> rightRow(kCols, "w");
  rightRow[kCols - 1] = "v";
  Table left(leftNames);
  left.insertRow(leftRow);
  Table right(rightNames);
  right.insertRow(rightRow);

  left.Join(right);
  ASSERT_EQ(left.colNum(), 2 * kCols - 1);
  ASSERT_EQ(left.rowCount(), 1u);
  EXPECT_EQ(left.getCols()[kCols], rightNames[0]);
  EXPECT_EQ(left.cell(0, kCols), "w");
}

}  // namespace
}  // namespace reljoiner
