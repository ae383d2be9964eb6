#ifndef RELJOINER_TABLE_FOLD_H_
#define RELJOINER_TABLE_FOLD_H_

// Fold: natural joins folded left to right over a list of relations,
// ((T0 |><| T1) |><| T2) |><| ..., held as references instead of copies.
//
//   Fold<TextTable> fold(tables);
//   while (fold.joined() + 1 < tables.size()) fold.joinNext();
//   NaturalJoin<TextTable> last = fold.nextJoin();   // stream it, or
//   fold.joinNext();                                 // fold it in too
//
// Each join adds a level. A row of level j is its parent row in level j - 1,
// the handle of its row in T_j (see table/relation.h), and the handles of the
// few earlier tables whose columns a later join keys on. A join therefore
// costs a few references per row however many tables came before, and its
// probe reads only the tables that hold its key: the k-th join costs in
// proportion to its own rows, not to k. Reading a whole row (for the result)
// walks the parents down to T0; since every join emits in left-row order,
// parents ascend with their rows and the walk reads each level in order.
//
// The result's columns are all of T0's, then each later table's kept columns
// (see join.h), in order.
//
// REQUIRES: the tables outlive the fold and stay unchanged meanwhile.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/flat_lists.h"
#include "base/offsets.h"
#include "base/parallel.h"
#include "table/fold_plan.h"
#include "table/join.h"
#include "table/relation.h"

namespace reljoiner {

template <HandleRelation Source>
class Fold {
 public:
  // Starts with the rows of tables[0]. REQUIRES: !tables.empty().
  explicit Fold(std::span<const Source> tables);
  Fold(const Fold&) = delete;
  Fold& operator=(const Fold&) = delete;

  // How many tables are folded in (1 at the start).
  std::size_t joined() const { return levels_.size(); }
  // Joins tables[joined()] into the result. Large joins take two threads.
  // Where memory runs out meanwhile (std::bad_alloc, std::length_error),
  // the fold is left as it was before it, its rows still to be read.
  // REQUIRES: joined() < the number of tables.
  void joinNext();
  // The same with the join made elsewhere: for folds that share their
  // tables but the first, each made from the same plan's folding join
  // (FoldPlan::foldingJoin), so that the index is made once for them all.
  // REQUIRES: `natural` is that join for joined(), of a plan whose tables'
  // names are this fold's.
  void joinNext(const NaturalJoin<Source>& natural);
  // The join of the result so far with tables[joined()], to be streamed
  // rather than folded in; its left rows are this fold's (read as a
  // relation below). REQUIRES: joined() < the number of tables.
  NaturalJoin<Source> nextJoin();
  // Builds now what the next join needs before it pairs any row (the index
  // of its right table), for a caller with time to spare before it asks for
  // joinNext() or, for the last table, nextJoin(). REQUIRES: joined() < the
  // number of tables.
  void prepareNext();
  // The join prepareNext() made for the next join, if it made one.
  const NaturalJoin<Source>* prepared() const { return prepared_ ? &*prepared_ : nullptr; }

  const FoldPlan<Source>& plan() const { return plan_; }
  // Gives back the memory of the rows folded so far, keeping the plan: for
  // a caller that read them out and goes on without them, while others still
  // hold the plan. Nothing but plan() may be asked afterwards.
  void dropRows();

  // The result so far, as a relation (see table/relation.h).
  std::size_t colNum() const { return plan_.columnsUpTo(levels_.size()); }
  std::size_t rowCount() const { return levels_.back().rows; }
  std::span<const std::string_view> getCols() const { return plan_.names().first(colNum()); }
  // Asks for the table rows of row r: those that the next join keys on
  // outright, since readKey() wants them first, and the others as hints,
  // since read() wants them some time later.
  void prefetch(std::size_t r) const;

  class Reader {
   public:
    explicit Reader(const Fold& fold);
    // REQUIRES: r < rowCount(). Exactly colNum() cells, valid until the next
    // read.
    std::span<const std::string_view> read(std::size_t r);
    // The same, but only the cells of the next join's key are read, each
    // table's row cut no further than its key's last column; the others hold
    // whatever they held. A join's probe reads a row's key first and the
    // whole row once it has a match: a wide row that matches nothing costs
    // its key alone.
    std::span<const std::string_view> readKey(std::size_t r);

   private:
    // Finds the handles of row r's table rows.
    void locate(std::size_t r);
    // Reads the first `width` columns of table s's row of the located row
    // (in the table's own numbering) into their cells, unless they hold them
    // already.
    void readTable(std::size_t s, std::size_t width);
    // All of table s's columns that the result keeps.
    std::size_t fullWidth(std::size_t s) const;

    static constexpr std::uint64_t kNoRow = static_cast<std::uint64_t>(-1);

    const Fold* fold_;
    // Per table folded in: the handle of the located row's row in it, and
    // the handle of the row whose cells cells_ holds (kNoRow: none). A few
    // words a table, not a reader each: a query may have very many tables.
    std::vector<std::uint64_t> handles_;
    std::vector<std::uint64_t> inCells_;
    std::vector<std::size_t> inWidth_;  // how many of the table's columns inCells_ covers
    std::size_t located_ = static_cast<std::size_t>(-1);
    std::vector<std::string_view> cells_;
    std::vector<std::string_view> tableRow_;  // one table's row, as it is cut
  };

 private:
  // Level i holds, per row, its parent row in level i - 1, the handles of
  // the tables cached_[i] of the plan (the level's own table first) and,
  // where the plan gives the level a jump past its parent, the row the jump
  // reaches; row-major from refs_[first] on. Level 0 holds nothing: its rows
  // are T0's.
  struct Level {
    std::size_t rows = 0;
    std::size_t first = 0;
    std::size_t width = 1;  // refs per row: 1 + cached_[i].size() (+ 1 for a jump), at hand
  };
  std::size_t width(std::size_t i) const { return levels_[i].width; }
  // Entry k of level i's refs.
  std::uint64_t ref(std::size_t i, std::size_t k) const { return refs_[levels_[i].first + k]; }
  // The next join in the form joinNext() folds: the one prepareNext() made,
  // if it made that one.
  NaturalJoin<Source> foldingJoin();
  // The join prepareNext() made, if it made one of this form; none is kept.
  std::optional<NaturalJoin<Source>> takePrepared(bool toStream);

  // The key columns of a join's left rows, as a narrow relation: only the
  // cells its probe reads, from only the tables that hold them.
  class KeyRows;

  // The row of level i that a row r of level i reaches in one jump: a row
  // of level plan_.jumpLevel(i).
  std::size_t jumpRow(std::size_t i, std::size_t r) const;
  // The ancestor, in level `to`, of row r of level i: parent by parent, or
  // by jumps where the plan gave the levels between them some.
  // REQUIRES: to <= i.
  std::size_t ancestor(std::size_t i, std::size_t r, std::size_t to) const;
  // The handle, in table s, of row r of level i, walking down the parents
  // until a level holds it.
  std::uint64_t handleAt(std::size_t i, std::size_t r, std::size_t s) const;
  // The same for every row of level i and one table, found once: the joins
  // only ask for tables the level itself holds (the plan arranges it), so
  // for them there is no walk and no search of the level's tables.
  class HandlesOf;

  FoldPlan<Source> plan_;
  std::span<const Source> tables_;
  std::vector<Level> levels_;
  // Every level's refs, laid end to end: a query may have very many tables,
  // most of a few rows, and a block per level would cost more than it holds.
  OffsetArray refs_;
  // Where a join's two threads put the halves of its level before they go
  // to refs_ (which the other thread reads meanwhile); kept from join to
  // join, so that each does not touch fresh memory.
  std::array<OffsetArray, 2> halves_;
  // Notes keyWidths_ for the join levels_.size().
  void noteNextKey();

  // Per key table of the next join (in the plan's order), how many of its
  // first columns hold the key.
  std::vector<std::size_t> keyWidths_;
  // Whether the tables' rows can say where their cells start (see
  // TextTable::CellMark).
  static constexpr bool kMarksCells = requires { typename Source::CellMark; };
  // The first column of T0 from which a key's read starts at a mark.
  static constexpr std::size_t kMarkedFrom = 16;
  // Per row of T0, where the cell a join last read it from starts, a
  // CellMark in a word: the joins of a star each key on a column of their
  // own of T0, further and further in, and each starts where the one before
  // stopped instead of at the line's start. Made by the first join that
  // reads T0 so far in (where the budget has room for it). Atomic, as the
  // two threads of a join may read the same T0 row; a mark is a hint, any
  // mark of the row serves.
  mutable std::vector<std::atomic<std::uint64_t>> marks_;
  void makeMarks();
  // A join made ahead by prepareNext(), for the join levels_.size(), in the
  // form the last table streams (true) or the form the others fold (false).
  std::optional<NaturalJoin<Source>> prepared_;
  bool preparedToStream_ = false;
};

}  // namespace reljoiner

// The definitions, apart so that the class above reads as its contract.
#include "table/fold_impl.h"  // IWYU pragma: export

#endif  // RELJOINER_TABLE_FOLD_H_
