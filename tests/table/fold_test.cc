#include "table/fold.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/memory_budget.h"
#include "table/fold_plan.h"
#include "table/join_testing.h"
#include "table/streamed_fold.h"
#include "textio/input_reader.h"
#include "textio/table_io.h"

namespace reljoiner {
namespace {

using namespace join_testing;

// Folding by reference gives what the independent model of the fold gives
// (support/join_model.h: nested loops over the definition, nothing shared
// with the engine): the same columns and rows, in order, for chains of two
// to six random tables, whether the last
// join is folded in or streamed (its matches read from the fold's rows), and
// whether each join's index was made ahead or not (made ahead to stream, for
// the last table, and then folded in after all). Streaming the fold a range
// of T0's rows at a time (StreamedFold) gives the same, whatever the ranges:
// T0 is cut at random places, empty ranges among them.
TEST(FoldTest, MatchesTheModel) {
  std::mt19937 rng(7);
  std::mt19937 cutRng(1612);
  for (int i = 0; i < 3000; ++i) {
    // Every third case with every key colliding (see join_testing.h).
    std::optional<EveryKeyCollides> collide;
    if (i % 3 == 2) collide.emplace();
    std::vector<Table> tables(2 + i % 5);
    for (Table& t : tables) t = randomTable(rng);
    const join_model::ModelTable model = modelFold(tables);
    const Table expected = makeTable(model.names, model.rows);

    std::vector<std::size_t> cuts(i % 4);
    std::uniform_int_distribution<std::size_t> place(0, tables[0].rowCount());
    for (std::size_t& cut : cuts) cut = place(cutRng);
    std::sort(cuts.begin(), cuts.end());
    const FoldPlan<Table> plan(tables);
    const std::size_t lastTable = tables.size() - 1;
    std::vector<std::string> streamedNames =
        namesOf(plan.names().first(plan.columnsUpTo(lastTable)));
    for (const std::string_view name : plan.streamingJoin(lastTable).keptNames())
      streamedNames.emplace_back(name);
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
    for (const std::string_view name : last.keptNames()) names.emplace_back(name);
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

// The fold of the tables read from `text` is the fold of their copies in
// memory, row for row.
void expectFoldsAsItsCopy(const std::string& text) {
  SCOPED_TRACE(text);
  const QueryTables query = readQuery(text);
  ASSERT_EQ(query.status, ReadStatus::kOk);
  std::vector<Table> copies;
  for (const TextTable& t : query.tables) copies.push_back(toTable(t));
  ASSERT_EQ(foldRows(query.tables), foldRows(copies));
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
    expectFoldsAsItsCopy(text);
    if (HasFatalFailure()) return;
  }
}

// A star whose first table is wide and whose joins key far into its rows,
// where its cells before a key are skipped, not cut: rows short of the key
// (an empty key), rows with items to spare, "\r\n" breaks, ", " and ",  "
// between items, cells of every length against the scan's blocks, and
// dimensions keyed on one far column, on two, and on a near one and a far
// one. The same fold of the tables copied into memory is the reference.
TEST(FoldTest, AStarKeyedFarIntoAWideTableFoldsAsItsCopyDoes) {
  static const std::vector<std::string> kValues = {"0", "1", " 1", "", "22222222222222222"};
  std::mt19937 rng(2027);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int i = 0; i < 300; ++i) {
    const std::size_t columns = 17 + pick(60);
    const std::size_t dims = 2 + pick(5);
    std::string text = "Q(";
    for (std::size_t t = 0; t <= dims; ++t) text += (t > 0 ? ", T" : "T") + std::to_string(t);
    text += ")\n\nT0(";
    for (std::size_t c = 0; c < columns; ++c) text += (c > 0 ? ", K" : "K") + std::to_string(c);
    text += ")\n";
    const std::string lineBreak = pick(3) == 0 ? "\r\n" : "\n";
    for (std::size_t r = 0, rows = 1 + pick(30); r < rows; ++r) {
      const std::size_t items = 1 + pick(columns + 3);
      for (std::size_t k = 0; k < items; ++k) {
        if (k > 0) text += pick(4) == 0 ? ", " : pick(8) == 0 ? ",  " : ",";
        text += kValues[pick(kValues.size())];
      }
      text += lineBreak;
    }
    for (std::size_t t = 1; t <= dims; ++t) {
      std::vector<std::size_t> keys = {columns - 1 - pick(columns / 2)};
      if (pick(3) == 0) keys.push_back(pick(3) == 0 ? pick(16) : 16 + pick(columns - 16));
      text += "\nT" + std::to_string(t) + "(";
      for (const std::size_t k : keys) text += "K" + std::to_string(k) + ", ";
      text += "A" + std::to_string(t) + ")" + lineBreak;
      for (std::size_t r = 0, rows = pick(8); r < rows; ++r) {
        for (std::size_t k = 0; k < keys.size(); ++k) text += kValues[pick(4)] + ",";
        text += "a" + std::to_string(r) + lineBreak;
      }
    }
    expectFoldsAsItsCopy(text);
    if (HasFatalFailure()) return;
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

// Folds whose joins key on tables far back, more of them alive at once than
// a level keeps the handles of, so that joins find rows of tables their left
// level dropped: one or two key tables a join, anywhere behind it, some keys
// repeated (a level's rows are not its parent's), against the model, folded
// and with the last join streamed. The long folds' walks span stretches of
// levels that meet, nest and follow one another.
TEST(FoldTest, KeysOnTablesFarBack) {
  std::mt19937 rng(2026);
  constexpr int kValues = 3;
  const auto value = [](int v) { return std::string(1, static_cast<char>('a' + v)); };
  for (int i = 0; i < 150; ++i) {
    const int tableCount = 12 + static_cast<int>(rng() % 40);
    std::vector<Table> tables;
    Rows first;
    for (int v = 0; v < kValues; ++v) first.push_back({value(v)});
    first.push_back({value(0)});
    tables.push_back(makeTable({"X0"}, first));
    for (int t = 1; t < tableCount; ++t) {
      // Mostly the farthest back a level could not keep, at times a neighbour.
      const auto back = [&] {
        if (rng() % 4 == 0) return t - 1;
        return static_cast<int>(rng() % static_cast<unsigned>(std::max(1, t - 9)));
      };
      std::vector<int> keys = {back()};
      if (rng() % 3 == 0) {
        const int second = back();
        if (second != keys[0]) keys.push_back(second);
      }
      std::vector<std::string> names = {"X" + std::to_string(t)};
      for (const int k : keys) names.push_back("X" + std::to_string(k));
      Rows rows;
      for (int combo = 0; combo < (keys.size() == 1 ? kValues : kValues * kValues); ++combo) {
        for (int copy = 0; copy < 2; ++copy) {
          if (rng() % 100 >= (copy == 0 ? 96u : 8u)) continue;
          std::vector<std::string> row = {value(static_cast<int>(rng() % kValues))};
          row.push_back(value(combo % kValues));
          if (keys.size() == 2) row.push_back(value(combo / kValues));
          rows.push_back(std::move(row));
        }
      }
      tables.push_back(makeTable(names, rows));
    }
    const join_model::ModelTable model = modelFold(tables);
    const Rows expected = rowsOf(makeTable(model.names, model.rows));
    const auto [streamed, folded] = foldRows(tables);
    ASSERT_EQ(streamed, expected) << "case " << i;
    ASSERT_EQ(folded, expected) << "case " << i;
  }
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

// A join whose level runs out of memory leaves the fold as it was before it:
// the same rows read back, the memory the level took given back, and the
// join made once there is memory again. On one thread (a few left rows that
// each meet thousands) and on two (70,000 left rows that each meet 30).
TEST(FoldTest, ALevelThatRunsOutOfMemoryLeavesTheFoldAsItWas) {
  for (const int leftRows : {1000, 70000}) {
    SCOPED_TRACE(leftRows);
    const int perKey = leftRows < 70000 ? 2000 : 30;
    Rows t0;
    for (int i = 0; i < leftRows; ++i)
      t0.push_back({"l" + std::to_string(i), std::to_string(i % 7)});
    Rows t1;
    for (int k = 0; k < 7; ++k) t1.push_back({std::to_string(k), "v" + std::to_string(k % 2)});
    Rows t2;
    for (int i = 0; i < 2 * perKey; ++i)
      t2.push_back({"v" + std::to_string(i % 2), std::to_string(i)});
    const std::vector<Table> tables = {makeTable({"L", "K"}, t0), makeTable({"K", "V"}, t1),
                                       makeTable({"V", "W"}, t2)};
    Table expected = tables[0];
    expected.Join(tables[1]);
    Fold<Table> folded(tables);
    folded.joinNext();
    folded.prepareNext();
    MemoryBudget::settleThread();
    const std::uint64_t before = MemoryBudget::charged();
    const std::uint64_t limit = MemoryBudget::limit();
    // Room for a level a tenth of this one's.
    MemoryBudget::setLimit(before + std::uint64_t(leftRows) * perKey);
    EXPECT_THROW(folded.joinNext(), std::bad_alloc);
    MemoryBudget::setLimit(limit);
    MemoryBudget::settleThread();
    // The join's index, made ahead, went with the attempt.
    EXPECT_LE(MemoryBudget::charged(), before);
    ASSERT_EQ(folded.joined(), 2u);
    ASSERT_TRUE(rowsOf(folded) == rowsOf(expected));
    expected.Join(tables[2]);
    folded.joinNext();
    EXPECT_EQ(folded.rowCount(), std::size_t(leftRows) * perKey);
    EXPECT_TRUE(rowsOf(folded) == rowsOf(expected));
  }
}

}  // namespace
}  // namespace reljoiner
