#ifndef RELJOINER_TABLE_STREAMED_FOLD_H_
#define RELJOINER_TABLE_STREAMED_FOLD_H_

// StreamedFold: the fold of natural joins over a list of relations,
// ((T0 |><| T1) |><| T2) |><| ..., carried out for a range of T0's rows at a
// time and streamed: each row of T0 goes through every join, each joined row
// held as its cells until the next join, and the last join's matches go to
// the caller instead of into a result.
//
//   FoldPlan<TextTable> plan(tables);
//   std::vector<NaturalJoin<TextTable>> joins;   // joins[j - 1]: join j
//   for (std::size_t j = 1; j < tables.size(); ++j) joins.push_back(plan.streamingJoin(j));
//   StreamedFold<TextTable> fold(plan, joins);    // one per thread
//   fold.run(0, 4096, [&](std::size_t, Cells leftCells, std::uint64_t h, auto& rightReader) {
//     ... as the last join's forEachMatch emits (see join.h) ...
//   });
//
// Where the fold of the whole (fold.h) keeps every join's rows as references
// and reads each table's row again for the next join's key and again for
// the result, a row here is cut once, when it is matched, and its cells are
// at hand for the rest: the rows of a range of T0 go through a join while
// the rows they matched are still in the caches. The joins' rows so far
// are held a few thousand at a time, however many rows a join makes of one.
//
// Rows come out in the order of the fold of the whole: T0's rows in order,
// each join's matches of a row in ascending right-row order. Holding cells
// costs in proportion to the result's columns on every join: meant for a
// fold of a few tables of many rows, not of very many tables.
//
// REQUIRES: the plan and the joins outlive the fold. One fold per thread;
// folds on several threads may share the plan and the joins.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/pod_buffer.h"
#include "table/batch_sizes.h"
#include "table/fold_plan.h"
#include "table/join.h"
#include "table/relation.h"

namespace reljoiner {

template <HandleRelation Source>
class StreamedFold {
 public:
  // REQUIRES: joins[j - 1] is plan.streamingJoin(j), for every j from 1 to
  // the last table.
  StreamedFold(const FoldPlan<Source>& plan, std::span<const NaturalJoin<Source>> joins)
      : plan_(plan), joins_(joins) {
    for (std::size_t j = 1; j + 1 < plan.tables().size(); ++j) {
      levels_.emplace_back(plan.names().first(plan.columnsUpTo(j + 1)));
    }
    made_.resize(levels_.size());
  }
  StreamedFold(const StreamedFold&) = delete;
  StreamedFold& operator=(const StreamedFold&) = delete;

  // How many rows join j (1 <= j < the last) has made so far, over every
  // run of this fold.
  std::uint64_t rowsOfJoin(std::size_t j) const { return made_[j - 1]; }

  // Emits the last join's matches of the joined rows of T0's rows
  // [begin, end), in order, as that join's forEachMatch does.
  template <typename Emit>
  void run(std::size_t begin, std::size_t end, Emit&& emit) {
    joinFrom(1, plan_.tables()[0], begin, end, emit);
  }

 private:
  // A join's rows so far, as their cells laid row after row: a relation for
  // the next join to read as its left rows.
  class CellRows {
   public:
    // Its rows are made by the emit of the join before: a join over them
    // runs inside that join's probe (see NaturalJoin::forEachMatch).
    static constexpr bool kNestsProbes = true;

    explicit CellRows(std::span<const std::string_view> names) : names_(names) {}
    std::size_t colNum() const { return names_.size(); }
    std::size_t rowCount() const { return rows_; }
    std::span<const std::string_view> getCols() const { return names_; }

    void clear() {
      cells_.resizeForOverwrite(0);
      rows_ = 0;
    }
    // Adds the row of the left cells and the kept right cells.
    void add(Cells left, Cells right, const std::vector<std::size_t>& kept) {
      cells_.append(left.data(), left.size());
      for (const std::size_t k : kept) cells_.push_back(right[k]);
      ++rows_;
    }

    class Reader {
     public:
      explicit Reader(const CellRows& rows) : rows_(&rows) {}
      Cells read(std::size_t r) const {
        const std::size_t width = rows_->names_.size();
        return Cells(rows_->cells_.data() + r * width, width);
      }

     private:
      const CellRows* rows_;
    };

   private:
    std::span<const std::string_view> names_;
    PodBuffer<std::string_view> cells_;
    std::size_t rows_ = 0;
  };

  // Joins rows [begin, end) of `left`, the rows of the first j tables'
  // join, with table j and on through the later tables.
  template <Relation Left, typename Emit>
  void joinFrom(std::size_t j, const Left& left, std::size_t begin, std::size_t end, Emit& emit) {
    const NaturalJoin<Source>& join = joins_[j - 1];
    if (j == joins_.size()) {
      join.forEachMatch(left, begin, end, emit);
      return;
    }
    // A full level goes on to the next join at once, from inside this
    // join's matching, so that it never holds more than kChunkRows rows
    // however many a left row matches; the next join reads its rows from
    // the level, and this one goes on with its own left rows.
    CellRows& out = levels_[j - 1];
    const auto passOn = [&] {
      joinFrom(j + 1, out, 0, out.rowCount(), emit);
      out.clear();
    };
    join.forEachMatch(left, begin, end,
                      [&](std::size_t, Cells leftCells, std::uint64_t h, auto& rightReader) {
                        out.add(leftCells, rightReader.readAt(h), join.kept());
                        ++made_[j - 1];
                        if (out.rowCount() == kChunkRows) passOn();
                      });
    if (out.rowCount() > 0) passOn();
  }

  const FoldPlan<Source>& plan_;
  std::span<const NaturalJoin<Source>> joins_;
  // levels_[j - 1]: the rows of the first j + 1 tables' join waiting for
  // the next join; kept from range to range.
  std::vector<CellRows> levels_;
  std::vector<std::uint64_t> made_;  // made_[j - 1]: the rows join j made
};

}  // namespace reljoiner

#endif  // RELJOINER_TABLE_STREAMED_FOLD_H_
