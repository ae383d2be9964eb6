#ifndef RELJOINER_TABLE_JOIN_H_
#define RELJOINER_TABLE_JOIN_H_

// NaturalJoin: lines two relations up for their natural join and finds, for
// each left row, the right rows it agrees with.
//
// Result columns: every left column in order, then each right column whose
// name does not occur among the left columns ("kept" columns), in order. A
// shared name thus appears at its left position(s) only.
//
// Agreement: a left row and a right row agree when every left column and every
// right column that carry the same name hold equal cells (byte for byte). With
// no shared names every two rows agree: the cross product. A name repeated
// inside one table is held to the same rule, so a row whose own same-named
// cells differ agrees with nothing.
//
// How: a hash table maps each key (a row's shared cells) to its right rows
// (see key_index.h), and the left rows are looked up in a pipeline (see
// probe.h). Visiting the left rows in order gives exactly the pairs, in the
// order, of the plain nested loop, at a cost that grows with left rows +
// right rows + matches:
//
//   NaturalJoin<TextTable> join(left.getCols(), right);
//   join.forEachMatch(left, 0, left.rowCount(),
//                     [&](std::size_t l, Cells leftCells, std::uint64_t h, auto& rightReader) {
//     ... leftCells, then rightReader.readAt(h)[c] for each c in join.kept() ...
//   });
//
// REQUIRES: `right` outlives the NaturalJoin and stays unchanged meanwhile.
// Thread safety: forEachMatch may be called from several threads at once.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "port/memory.h"
#include "table/key_index.h"
#include "table/probe.h"
#include "table/relation.h"

namespace reljoiner {

// Views of column names, for code that takes names of any relation.
template <ColumnNames Names>
std::vector<std::string_view> nameViews(const Names& names) {
  return std::vector<std::string_view>(std::begin(names), std::end(names));
}

// One side's columns by name, each name's columns chained, so that a side of
// very many columns pairs in linear time with no list of its own per name.
// A column costs its name's view, a link and a slot or two of a flat hash
// table (keyed, see key_hash.h): a header of a million columns is a few tens
// of MB, not a node of a map each.
class NameChains {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Room for `columns` columns in all, for a caller who knows: a header of
  // a million names then grows nothing.
  void reserve(std::size_t columns);
  // Adds the next column, named `name`; false when a column before it bears
  // the name too. REQUIRES: the name outlives the chains.
  bool add(std::string_view name);
  // Appends the columns named `name`, in order, to `out`; false when there
  // are none.
  bool columnsOf(std::string_view name, std::vector<std::size_t>& out) const;
  // The first column named `name`, or kNone.
  std::size_t firstOf(std::string_view name) const;

 private:
  static constexpr std::uint32_t kEnd = static_cast<std::uint32_t>(-1);
  // The slot of `name`: the one that holds its first column (plus one), or
  // the free one (0) where probing for it stops.
  std::size_t slotOf(std::string_view name) const;
  // Lays the slots out anew, `slots` of them (a power of two).
  void rehash(std::size_t slots);

  std::vector<std::string_view> names_;  // per column
  // Per column, the name's column before it; for a name's first column, its
  // latest one (itself while it is the only one): each chain is a ring.
  std::vector<std::uint32_t> before_;
  std::vector<std::uint32_t> slots_;  // open addressing, at most half full
  std::size_t distinct_ = 0;
};

// Which columns of two relations a natural join pairs, and what it yields.
struct JoinColumns {
  JoinColumns() = default;
  // The rule (pairColumns below) applied to two lists of names.
  JoinColumns(std::span<const std::string_view> left, std::span<const std::string_view> right);

  // One group per shared name, in the order of their first left columns:
  // every column that bears it, on the left and on the right. A row's key
  // is the cell of the first column of each group; its other same-named
  // cells must equal it.
  join_detail::Groups leftGroups;
  join_detail::Groups rightGroups;
  std::vector<std::size_t> kept;  // right columns whose names the left lacks
};

// The natural join's pairing rule, the one place it is written: a right
// column whose name the left side has joins that name's group, which holds
// every left and every right column of the name; any other right column is
// kept. Groups come in the order of their first left columns.
JoinColumns pairColumns(const NameChains& left, std::span<const std::string_view> right);

// Where a join's index is built: on up to two threads (a large right
// table), or on the caller's thread only, for a caller that builds several
// indexes at once.
enum class IndexThreads { kUpToTwo, kOne };

template <HandleRelation Right>
class NaturalJoin {
 public:
  // `narrowLimit` is for tests: the index takes 64-bit handles and row
  // numbers when they may exceed it (instead of 2^32 - 2).
  template <ColumnNames Names>
  NaturalJoin(const Names& leftNames, const Right& right,
              std::uint64_t narrowLimit = std::numeric_limits<std::uint32_t>::max() - 1)
      : NaturalJoin(JoinColumns(nameViews(leftNames), nameViews(right.getCols())), right,
                    narrowLimit) {}
  // With the columns worked out elsewhere (see fold.h). REQUIRES: `columns`
  // pairs these relations' columns as JoinColumns would.
  NaturalJoin(const JoinColumns& columns, const Right& right,
              std::uint64_t narrowLimit = std::numeric_limits<std::uint32_t>::max() - 1,
              IndexThreads threads = IndexThreads::kUpToTwo)
      : NaturalJoin(columns.leftGroups, columns.rightGroups, columns.kept, right, threads,
                    narrowLimit) {}
  // With the groups held elsewhere (a fold's plan); the join holds keys
  // made from them, not the groups (a join of a million shared names would
  // hold them twice). REQUIRES: as above.
  NaturalJoin(join_detail::GroupsView leftGroups, join_detail::GroupsView rightGroups,
              std::vector<std::size_t> kept, const Right& right, IndexThreads threads,
              std::uint64_t narrowLimit = std::numeric_limits<std::uint32_t>::max() - 1)
      : right_(&right), kept_(std::move(kept)), leftKey_(leftGroups) {
    if (leftGroups.empty()) return;  // a cross product needs no index
    const std::uint64_t refs = std::max<std::uint64_t>(right.rowCount(), right.handleLimit());
    const bool twoThreads = threads == IndexThreads::kUpToTwo;
    if (refs <= narrowLimit) {
      narrow_ = std::make_unique<Narrow>(right, rightGroups, twoThreads);
    } else {
      wide_ = std::make_unique<Wide>(right, rightGroups, twoThreads);
    }
    // A key of very many columns leaves the rows the index was made from
    // (as wide as the key) behind: given back, not kept for blocks that
    // will not come.
    if (leftKey_.many()) port::trimHeap();
  }
  NaturalJoin(const JoinColumns& columns, const Right& right, IndexThreads threads)
      : NaturalJoin(columns, right, std::numeric_limits<std::uint32_t>::max() - 1, threads) {}

  // The names of the right columns the result keeps, valid while the right
  // table is: the result's names are the left's, then these. Not held: the
  // left's names may be very many.
  std::vector<std::string_view> keptNames() const {
    std::vector<std::string_view> names;
    names.reserve(kept_.size());
    for (const std::size_t u : kept_) names.emplace_back(right_->getCols()[u]);
    return names;
  }
  // How many distinct keys the right rows hold; 0 for a cross product.
  std::uint64_t rightKeys() const {
    if (narrow_) return narrow_->keyCount();
    if (wide_) return wide_->keyCount();
    return 0;
  }
  // Whether a left row meets at most one right row: no two right rows share
  // a key (of a cross product, where the right table has at most one row).
  bool meetsAtMostOne() const {
    if (narrow_) return narrow_->oneRowPerKey();
    if (wide_) return wide_->oneRowPerKey();
    return right_->rowCount() <= 1;
  }
  // The right columns the result keeps, in order.
  const std::vector<std::size_t>& kept() const { return kept_; }
  // The result row of a match, a cell at a time, in the result's order: the
  // left row's cells, then the kept cells of the right row with handle h,
  // which `rightReader` reads no further than the last of them (and not at
  // all where none is kept: a right table of a million shared columns is
  // not read whole again for each match).
  template <typename RightReader, typename Put>
  void forEachResultCell(Cells leftCells, RightReader& rightReader, std::uint64_t h,
                         Put&& put) const {
    for (const std::string_view cell : leftCells) put(cell);
    if (kept_.empty()) return;
    const Cells rightCells = readColumnsAt(rightReader, h, kept_.back() + 1);
    for (const std::size_t k : kept_) put(rightCells[k]);
  }

  // What an emit reads: the left row's cells and the right rows' (the key
  // comparison then reads a right row whole, so that the emit's read of the
  // same row is free), or nothing but the right rows' handles (the
  // comparison stops at the key, and the left cells it is given are not the
  // row's: the emit reads nothing of them).
  enum class Emits { kRightCells, kHandlesOnly };

  // For each left row l in [begin, end), in order, calls
  // emit(l, leftCells, h, rightReader) once for each right row that agrees
  // with it, in ascending right-row order; h is the row's handle, and
  // rightReader.readAt(h) gives its cells, for an emit that needs them.
  template <Relation Left, typename Emit>
  void forEachMatch(const Left& left, std::size_t begin, std::size_t end, Emit&& emit,
                    Emits emits = Emits::kRightCells) const {
    RELJOINER_DCHECK_LE(begin, end);
    RELJOINER_DCHECK_LE(end, left.rowCount());
    typename Right::Reader rightReader(*right_);
    const bool keyOnly = emits == Emits::kHandlesOnly;
    // The probe keeps its rows in flight in arrays of its own, a few KB: on
    // the stack, but on the heap where the left rows come from another
    // probe's emit (a streamed fold nests one probe in another per join, and
    // a thread's stack may be a few tens of KB).
    const auto probe = [&](const auto& index) {
      using Pipeline =
          decltype(join_detail::Probe(index, left, *right_, leftKey_, rightReader, emit, keyOnly));
      if constexpr (requires { Left::kNestsProbes; }) {
        std::make_unique<Pipeline>(index, left, *right_, leftKey_, rightReader, emit, keyOnly)
            ->run(begin, end);
      } else {
        Pipeline(index, left, *right_, leftKey_, rightReader, emit, keyOnly).run(begin, end);
      }
    };
    if (narrow_) {
      probe(*narrow_);
    } else if (wide_) {
      probe(*wide_);
    } else {
      typename Left::Reader leftReader(left);
      for (std::size_t l = begin; l < end; ++l) {
        const Cells cells = leftReader.read(l);
        for (std::size_t r = 0; r < right_->rowCount(); ++r) {
          emit(l, cells, right_->handle(r), rightReader);
        }
      }
    }
  }

 private:
  using Narrow = join_detail::KeyIndex<Right, std::uint32_t>;
  using Wide = join_detail::KeyIndex<Right, std::uint64_t>;

  // Pointers and owned indexes only (each index owns its key groups), so a
  // NaturalJoin can be moved.
  const Right* right_;
  std::vector<std::size_t> kept_;  // the right columns the result keeps
  join_detail::KeyColumns leftKey_;
  std::unique_ptr<Narrow> narrow_;
  std::unique_ptr<Wide> wide_;
};

}  // namespace reljoiner

#endif  // RELJOINER_TABLE_JOIN_H_
