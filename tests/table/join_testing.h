#ifndef RELJOINER_TESTS_TABLE_JOIN_TESTING_H_
#define RELJOINER_TESTS_TABLE_JOIN_TESTING_H_

// What the join, fold and streamed fold tests share: tables made in memory,
// the independent model of the join and the fold (support/join_model.h) over
// them, random tables, and the rows a fold gives when its last join is
// streamed.

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/join_model.h"
#include "table/fold.h"
#include "table/fold_plan.h"
#include "table/join.h"
#include "table/key_hash.h"
#include "table/streamed_fold.h"
#include "table/table.h"

namespace reljoiner::join_testing {

using Rows = std::vector<std::vector<std::string>>;

// Every key has one hash while it lives (see join_detail::setSecretForTesting):
// the joins made meanwhile compare every pair of keys they meet, where with a
// random secret two different keys almost never get that far.
class EveryKeyCollides {
 public:
  EveryKeyCollides() : before_(join_detail::processSecret()) {
    join_detail::setSecretForTesting(join_detail::kEveryKeyCollides);
  }
  ~EveryKeyCollides() { join_detail::setSecretForTesting(before_); }
  EveryKeyCollides(const EveryKeyCollides&) = delete;
  EveryKeyCollides& operator=(const EveryKeyCollides&) = delete;

 private:
  join_detail::HashSecret before_;
};

inline Table makeTable(std::vector<std::string> names, const Rows& rows) {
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

inline Rows rowsOf(const Table& t) {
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

// A Table as the independent model (support/join_model.h) holds it.
inline join_model::ModelTable modelOf(const Table& t) { return {t.getCols(), rowsOf(t)}; }

// The join of two Tables by the independent model.
inline Table nestedLoopJoin(const Table& left, const Table& right) {
  const join_model::ModelTable joined = join_model::join(modelOf(left), modelOf(right));
  return makeTable(joined.names, joined.rows);
}

// The fold of Tables by the independent model: its names and rows.
inline join_model::ModelTable modelFold(const std::vector<Table>& tables) {
  std::vector<join_model::ModelTable> models;
  for (const Table& t : tables) models.push_back(modelOf(t));
  return join_model::fold(models);
}

inline Table randomTable(std::mt19937& rng) {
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

// An emit (see join.h) that adds each match to `rows` as the driver writes
// it: the left cells, then the right row's kept cells.
template <typename Source>
auto rowCollector(Rows& rows, const NaturalJoin<Source>& join) {
  return [&rows, &join](std::size_t, Cells leftCells, std::uint64_t h, auto& rightReader) {
    std::vector<std::string> row;
    join.forEachResultCell(leftCells, rightReader, h,
                           [&](std::string_view cell) { row.emplace_back(cell); });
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

}  // namespace reljoiner::join_testing

#endif  // RELJOINER_TESTS_TABLE_JOIN_TESTING_H_
