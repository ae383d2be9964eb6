#include "table/join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "table/fold.h"
#include "table/fold_plan.h"
#include "table/streamed_fold.h"
#include "table/table.h"
#include "textio/input_reader.h"

namespace reljoiner {
namespace {

using Rows = std::vector<std::vector<std::string>>;

Table makeTable(std::vector<std::string> names, const Rows& rows) {
  Table t(std::move(names));
  for (const auto& row : rows) {
    const std::vector<std::string_view> views(row.begin(), row.end());
    t.insertRow(views);
  }
  return t;
}

// A relation's column names as strings, to compare with a Table's.
template <ColumnNames Names>
std::vector<std::string> namesOf(const Names& names) {
  return std::vector<std::string>(std::begin(names), std::end(names));
}

Rows rowsOf(const Table& t) {
  Rows rows;
  for (std::size_t r = 0; r < t.rowCount(); ++r) rows.push_back(t.getRow(r));
  return rows;
}

template <typename Source>
Rows rowsOf(const Fold<Source>& t) {
  Rows rows;
  typename Fold<Source>::Reader reader(t);
  for (std::size_t r = 0; r < t.rowCount(); ++r) {
    const auto cells = reader.read(r);
    rows.emplace_back(cells.begin(), cells.end());
  }
  return rows;
}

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

// The join written straight from its definition: every pair of rows, agreeing
// when every left and right column of the same name hold equal cells.
Table nestedLoopJoin(const Table& left, const Table& right) {
  std::vector<std::string> cols = left.getCols();
  std::vector<std::size_t> kept;
  for (std::size_t j = 0; j < right.colNum(); ++j) {
    bool shared = false;
    for (const auto& name : left.getCols()) shared = shared || name == right.getCols()[j];
    if (!shared) {
      kept.push_back(j);
      cols.push_back(right.getCols()[j]);
    }
  }
  Table out(cols);
  for (std::size_t l = 0; l < left.rowCount(); ++l) {
    for (std::size_t r = 0; r < right.rowCount(); ++r) {
      bool agree = true;
      for (std::size_t i = 0; i < left.colNum(); ++i) {
        for (std::size_t j = 0; j < right.colNum(); ++j) {
          if (left.getCols()[i] == right.getCols()[j] && left.cell(l, i) != right.cell(r, j)) {
            agree = false;
          }
        }
      }
      if (!agree) continue;
      std::vector<std::string_view> row;
      for (std::size_t i = 0; i < left.colNum(); ++i) row.push_back(left.cell(l, i));
      for (const std::size_t j : kept) row.push_back(right.cell(r, j));
      out.insertRow(row);
    }
  }
  return out;
}

Table randomTable(std::mt19937& rng) {
  static const std::vector<std::string> kNames = {"A", "B", "C", "D"};
  static const std::vector<std::string> kValues = {"0", "1", "2", ""};
  std::uniform_int_distribution<std::size_t> cols(1, 4);
  std::uniform_int_distribution<std::size_t> rows(0, 9);
  std::uniform_int_distribution<std::size_t> pick(0, 3);
  std::vector<std::string> names(cols(rng));
  for (auto& n : names) n = kNames[pick(rng)];
  Rows data(rows(rng), std::vector<std::string>(names.size()));
  for (auto& row : data) {
    for (auto& cell : row) cell = kValues[pick(rng)];
  }
  return makeTable(names, data);
}

TEST(JoinTest, RandomTablesMatchTheNestedLoop) {
  std::mt19937 rng(20261216);
  for (int i = 0; i < 5000; ++i) {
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

// An emit (see join.h) that adds each match to `rows` as the driver writes
// it: the left cells, then the right row's kept cells.
template <typename Source>
auto rowCollector(Rows& rows, const NaturalJoin<Source>& join) {
  return [&rows, &join](std::size_t, Cells leftCells, std::uint64_t h, auto& rightReader) {
    std::vector<std::string> row(leftCells.begin(), leftCells.end());
    const Cells rightCells = rightReader.readAt(h);
    for (const std::size_t k : join.kept()) row.emplace_back(rightCells[k]);
    rows.push_back(std::move(row));
  };
}

// The rows of `last`, the join of the fold with its next table, as the last
// join is streamed: each match read from the fold's rows and the right row.
template <typename Source>
Rows streamedRows(const Fold<Source>& fold, const NaturalJoin<Source>& last) {
  Rows rows;
  last.forEachMatch(fold, 0, fold.rowCount(), rowCollector(rows, last));
  return rows;
}

// The rows of streaming the fold of `tables` in ranges of T0's rows: each
// range by one of two StreamedFolds in turn (as two threads take them),
// the last join's matches read as the driver writes them.
template <typename Source>
Rows streamedFoldRows(const std::vector<Source>& tables, const std::vector<std::size_t>& cuts) {
  const FoldPlan<Source> plan(tables);
  std::vector<NaturalJoin<Source>> joins;
  for (std::size_t j = 1; j < tables.size(); ++j) joins.push_back(plan.streamingJoin(j));
  StreamedFold<Source> folds[2] = {{plan, joins}, {plan, joins}};
  Rows rows;
  std::size_t from = 0;
  for (std::size_t k = 0; k <= cuts.size(); ++k) {
    const std::size_t to = k < cuts.size() ? cuts[k] : tables[0].rowCount();
    folds[k % 2].run(from, to, rowCollector(rows, joins.back()));
    from = to;
  }
  return rows;
}

// Folding by reference gives what folding tables gives: the same columns and
// rows, in order, for chains of two to six random tables, whether the last
// join is folded in or streamed (its matches read from the fold's rows), and
// whether each join's index was made ahead or not (made ahead to stream, for
// the last table, and then folded in after all). Streaming the fold a range
// of T0's rows at a time (StreamedFold) gives the same, whatever the ranges:
// T0 is cut at random places, empty ranges among them.
TEST(FoldTest, MatchesTableJoins) {
  std::mt19937 rng(7);
  std::mt19937 cutRng(1612);
  for (int i = 0; i < 3000; ++i) {
    std::vector<Table> tables(2 + i % 5);
    for (Table& t : tables) t = randomTable(rng);
    Table expected = tables[0];
    for (std::size_t t = 1; t < tables.size(); ++t) expected.Join(tables[t]);

    std::vector<std::size_t> cuts(i % 4);
    std::uniform_int_distribution<std::size_t> place(0, tables[0].rowCount());
    for (std::size_t& cut : cuts) cut = place(cutRng);
    std::sort(cuts.begin(), cuts.end());
    const FoldPlan<Table> plan(tables);
    const std::size_t lastTable = tables.size() - 1;
    std::vector<std::string> streamedNames =
        namesOf(plan.names().first(plan.columnsUpTo(lastTable)));
    for (std::string& name : plan.streamingJoin(lastTable).keptNames())
      streamedNames.push_back(name);
    ASSERT_EQ(streamedNames, expected.getCols()) << "case " << i;
    ASSERT_EQ(streamedFoldRows(tables, cuts), rowsOf(expected)) << "case " << i;

    const bool ahead = i % 2 == 1;
    Fold<Table> folded(tables);
    while (folded.joined() + 1 < tables.size()) {
      if (ahead) folded.prepareNext();
      folded.joinNext();
    }
    if (ahead) folded.prepareNext();
    const NaturalJoin<Table> last = folded.nextJoin();
    std::vector<std::string> names = namesOf(folded.getCols());
    for (std::string& name : last.keptNames()) names.push_back(std::move(name));
    ASSERT_EQ(names, expected.getCols()) << "case " << i;
    ASSERT_EQ(streamedRows(folded, last), rowsOf(expected)) << "case " << i;

    if (ahead) folded.prepareNext();
    folded.joinNext();
    ASSERT_EQ(namesOf(folded.getCols()), expected.getCols()) << "case " << i;
    ASSERT_EQ(folded.rowCount(), expected.rowCount()) << "case " << i;
    ASSERT_EQ(rowsOf(folded), rowsOf(expected)) << "case " << i;
  }
}

// The rows of folding `tables`, all but the last, with the last streamed
// through the fold's key-first reads; then of folding the last in too.
template <typename Source>
std::pair<Rows, Rows> foldRows(const std::vector<Source>& tables) {
  Fold<Source> fold(tables);
  while (fold.joined() + 1 < tables.size()) fold.joinNext();
  const Rows streamed = streamedRows(fold, fold.nextJoin());
  fold.joinNext();
  return {streamed, rowsOf(fold)};
}

// Tables read from text fold as their copies in memory do: rows short of
// their columns (empty cells), rows with items to spare, "\r\n" breaks, ", "
// between items, and tables that keep every column, a first few, or none
// (a row of such a table is not even cut).
TEST(FoldTest, TextTablesFoldAsTablesDo) {
  static const std::vector<std::string> kNames = {"A", "B", "C", "D"};
  static const std::vector<std::string> kValues = {"0", "1", " 1", ""};
  std::mt19937 rng(1216);
  std::uniform_int_distribution<std::size_t> pick(0, 3);
  for (int i = 0; i < 2000; ++i) {
    const std::size_t tableCount = 2 + i % 4;
    std::string text = "Q(";
    for (std::size_t t = 0; t < tableCount; ++t) text += (t > 0 ? ", T" : "T") + std::to_string(t);
    text += ")\n";
    for (std::size_t t = 0; t < tableCount; ++t) {
      const std::string lineBreak = pick(rng) == 0 ? "\r\n" : "\n";
      const std::size_t columns = 1 + pick(rng);
      text += "\nT" + std::to_string(t) + "(";
      for (std::size_t c = 0; c < columns; ++c) text += (c > 0 ? ", " : "") + kNames[pick(rng)];
      text += ")" + lineBreak;
      const std::size_t rows = pick(rng) * 3;
      for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t items = 1 + (pick(rng) + columns) % (columns + 2);
        for (std::size_t k = 0; k < items; ++k) {
          if (k > 0) text += pick(rng) == 0 ? ", " : ",";
          text += kValues[pick(rng)];
        }
        text += lineBreak;
      }
    }
    SCOPED_TRACE(text);
    const QueryTables query = readQuery(text);
    ASSERT_EQ(query.status, ReadStatus::kOk);
    std::vector<Table> copies;
    for (const TextTable& t : query.tables) copies.push_back(toTable(t));
    ASSERT_EQ(foldRows(query.tables), foldRows(copies));
  }
}

// A fold where every join keys on the first table, and one where each keys
// on the table before: the levels between hold what later joins read.
TEST(FoldTest, KeysFromEarlierTables) {
  std::vector<Table> star;
  std::vector<Table> chain;
  Table expectedStar = makeTable({"K", "V0"}, {{"1", "a"}, {"2", "b"}});
  star.push_back(expectedStar);
  chain.push_back(makeTable({"C0", "C1"}, {{"x", "p"}, {"y", "q"}}));
  Table expectedChain = chain[0];
  for (int t = 1; t < 40; ++t) {
    const std::string v = "V" + std::to_string(t);
    star.push_back(makeTable({"K", v}, {{"2", v + "b"}, {"1", v + "a"}}));
    const std::string here = "C" + std::to_string(t);
    const std::string next = "C" + std::to_string(t + 1);
    chain.push_back(makeTable({here, next}, {{"q", "q"}, {"p", "p"}}));
  }
  for (std::size_t t = 1; t < star.size(); ++t) expectedStar.Join(star[t]);
  for (std::size_t t = 1; t < chain.size(); ++t) expectedChain.Join(chain[t]);
  Fold<Table> foldedStar(star);
  Fold<Table> foldedChain(chain);
  while (foldedStar.joined() < star.size()) foldedStar.joinNext();
  while (foldedChain.joined() < chain.size()) foldedChain.joinNext();
  EXPECT_EQ(rowsOf(foldedStar), rowsOf(expectedStar));
  EXPECT_EQ(rowsOf(foldedChain), rowsOf(expectedChain));
  EXPECT_EQ(foldedStar.rowCount(), 2u);
  EXPECT_EQ(foldedChain.rowCount(), 2u);
}

// Joins large enough for two threads, one after another, then one left
// small enough for one: every level is found where the ones before it left
// off, those filled in halves as well as the one filled in place while the
// levels before it are read. Keys come from the table just joined and from
// earlier ones (K1 from T0 at the fourth join).
TEST(FoldTest, LargeLevelsOneAfterAnother) {
  constexpr int kRows = 70000;  // above the two-thread threshold
  Rows t0;
  for (int i = 0; i < kRows; ++i) t0.push_back({"l" + std::to_string(i), std::to_string(i % 500)});
  Rows t1;  // two rows for every fifth key: a level's rows are not T0's
  for (int k = 0; k < 500; ++k) {
    t1.push_back({std::to_string(k), std::to_string(k * 7 % 300)});
    if (k % 5 == 0) t1.push_back({std::to_string(k), std::to_string((k * 7 + 1) % 300)});
  }
  Rows t2;  // no row for every seventh key: a level's rows are not the last one's
  for (int k = 0; k < 300; ++k) {
    if (k % 7 != 3) t2.push_back({std::to_string(k), "c" + std::to_string(k % 40)});
  }
  Rows t3;
  for (int k = 0; k < 500; ++k) t3.push_back({std::to_string(k), "w" + std::to_string(k)});
  Rows t4;  // keeps the rows of three W values only: a small level
  for (const int k : {3, 250, 499})
    t4.push_back({"w" + std::to_string(k), "x" + std::to_string(k)});
  Rows t5;
  for (int k = 0; k < 40; ++k) t5.push_back({"c" + std::to_string(k), "z" + std::to_string(k)});
  const std::vector<Table> tables = {makeTable({"L", "K1"}, t0), makeTable({"K1", "K2"}, t1),
                                     makeTable({"K2", "C"}, t2), makeTable({"K1", "W"}, t3),
                                     makeTable({"W", "X"}, t4),  makeTable({"C", "Z"}, t5)};
  Table expected = tables[0];
  Fold<Table> folded(tables);
  for (std::size_t t = 1; t < tables.size(); ++t) {
    SCOPED_TRACE(t);
    expected.Join(tables[t]);
    folded.joinNext();
    ASSERT_EQ(folded.rowCount(), expected.rowCount());
    ASSERT_TRUE(rowsOf(folded) == rowsOf(expected));
  }
  EXPECT_EQ(folded.rowCount(), 4u * kRows / 500);  // K1 3, 250 (two T1 rows) and 499
}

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
