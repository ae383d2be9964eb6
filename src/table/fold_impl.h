#ifndef RELJOINER_TABLE_FOLD_IMPL_H_
#define RELJOINER_TABLE_FOLD_IMPL_H_

// Internal: the definitions of Fold and its readers, included at the end of
// table/fold.h. Include that header, not this one.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/flat_lists.h"
#include "base/offsets.h"
#include "base/parallel.h"
#include "table/batch_sizes.h"
#include "table/fold_plan.h"
#include "table/join.h"
#include "table/relation.h"

namespace reljoiner {

template <HandleRelation Source>
Fold<Source>::Fold(std::span<const Source> tables) : plan_(tables), tables_(tables) {
  levels_.reserve(tables.size());
  levels_.resize(1);
  levels_[0].rows = tables[0].rowCount();
  noteNextKey();
}

template <HandleRelation Source>
void Fold<Source>::dropRows() {
  levels_ = {};
  refs_ = OffsetArray();
  halves_ = {};
  keyWidths_ = {};
  prepared_.reset();
}

template <HandleRelation Source>
void Fold<Source>::noteNextKey() {
  const std::size_t j = levels_.size();
  keyWidths_.clear();
  if (j < tables_.size()) plan_.keyWidths(j, keyWidths_);
}

template <HandleRelation Source>
std::uint64_t Fold<Source>::handleAt(std::size_t i, std::size_t r, std::size_t s) const {
  for (;; --i) {
    if (i == 0) return tables_[0].handle(r);
    const OffsetView cached = plan_.cached_[i];
    const std::size_t row = r * width(i);
    for (std::size_t k = 0; k < cached.size(); ++k) {
      if (cached[k] == s) return ref(i, row + 1 + k);
    }
    r = static_cast<std::size_t>(ref(i, row));
  }
}

template <HandleRelation Source>
std::size_t Fold<Source>::jumpRow(std::size_t i, std::size_t r) const {
  const std::size_t to = plan_.jumpLevel(i);
  if (to == i) return r;
  const std::size_t row = r * width(i);
  if (to + 1 == i) return static_cast<std::size_t>(ref(i, row));
  return static_cast<std::size_t>(ref(i, row + width(i) - 1));
}

template <HandleRelation Source>
std::size_t Fold<Source>::ancestor(std::size_t i, std::size_t r, std::size_t to) const {
  while (i > to) {
    const std::size_t jump = plan_.jumpLevel(i);
    if (jump >= to && jump < i) {
      r = jumpRow(i, r);
      i = jump;
    } else {
      r = static_cast<std::size_t>(ref(i, r * width(i)));
      --i;
    }
  }
  return r;
}

template <HandleRelation Source>
class Fold<Source>::HandlesOf {
 public:
  HandlesOf(const Fold& fold, std::size_t i, std::size_t s) : fold_(&fold), level_(i), table_(s) {
    if (i == 0) return;
    const OffsetView cached = fold.plan_.cached_[i];
    const std::size_t k = cached.indexOf(s);
    if (k == cached.size()) return;  // not held here: walk
    refs_ = &fold.refs_;
    width_ = fold.width(i);
    place_ = fold.levels_[i].first + 1 + k;
  }
  std::uint64_t operator()(std::size_t r) const {
    if (refs_ != nullptr) return (*refs_)[r * width_ + place_];
    return fold_->handleAt(level_, r, table_);  // T0's rows: no walk either
  }
  // Whether a handle is found without a walk down the levels.
  bool atHand() const { return refs_ != nullptr || level_ == 0; }

 private:
  const Fold* fold_;
  std::size_t level_;
  std::size_t table_;
  const OffsetArray* refs_ = nullptr;
  std::size_t width_ = 0;
  std::size_t place_ = 0;  // where the table's handle of the level's row 0 is in refs_
};

template <HandleRelation Source>
class Fold<Source>::KeyRows {
 public:
  // The key columns of step j's left rows (level j - 1), as the plan
  // narrows them.
  KeyRows(const Fold& fold, std::size_t j)
      : fold_(fold),
        level_(j - 1),
        tables_(fold.plan_.keyTables_[j]),
        key_(fold.plan_.keyReads(j)) {
    for (std::size_t k = 0; k < tables_.size(); ++k) {
      handles_.emplace_back(fold, level_, tables_[k]);
      if (handles_.back().atHand()) continue;
      // The last level that holds the table's handles, and where.
      const auto s = static_cast<std::size_t>(tables_[k]);
      const std::size_t level = fold.plan_.lastHeld_[s];
      const std::size_t place = level == 0 ? 0 : 1 + fold.plan_.cached_[level].indexOf(s);
      walked_.push_back({k, level, place});
    }
    // Walked from the top level down: the highest level first.
    std::sort(walked_.begin(), walked_.end(),
              [](const Walk& a, const Walk& b) { return a.level > b.level; });
    if constexpr (kMarksCells) {
      if (!tables_.empty() && tables_[0] == 0 && key_.ranges[0].first >= kMarkedFrom) {
        marksFirst_ = true;
      }
    }
  }
  // Whether the key's reads of T0 start far into its rows, where the fold
  // marks them.
  bool marksFirst() const { return marksFirst_; }

  std::size_t colNum() const { return key_.reads.size(); }
  std::size_t rowCount() const { return fold_.levels_[level_].rows; }
  const std::vector<std::string_view>& getCols() const { return key_.names; }
  void prefetch(std::size_t r) const {
    // Only the handles at hand: a walk is the probe's to pay, once.
    for (std::size_t k = 0; k < tables_.size(); ++k) {
      if (handles_[k].atHand()) touchHandle(fold_.tables_[tables_[k]], handles_[k](r));
    }
  }

  class Reader {
   public:
    explicit Reader(const KeyRows& rows)
        : rows_(&rows), cells_(rows.key_.reads.size()), at_(rows.tables_.size()) {
      for (const std::size_t s : rows.tables_) readers_.emplace_back(rows.fold_.tables_[s]);
    }
    std::span<const std::string_view> read(std::size_t r) {
      rows_->handlesOf(r, at_);
      // Each key table has a reader of its own, so coming back to a row for
      // another of its key columns costs nothing.
      std::size_t last = static_cast<std::size_t>(-1);
      Cells row;  // the table's cells from its first key column on
      std::size_t first = 0;
      for (std::size_t k = 0; k < cells_.size(); ++k) {
        const auto& [table, column] = rows_->key_.reads[k];
        if (table != last) {
          const auto [from, end] = rows_->key_.ranges[table];
          row = table == 0 && rows_->marksFirst_ && !rows_->fold_.marks_.empty()
                    ? readMarked(at_[0], from, end)
                    : readColumnRangeAt(readers_[table], at_[table], from, end);
          first = from;
          last = table;
        }
        cells_[k] = row[column - first];
      }
      return cells_;
    }

   private:
    // Reads T0's row with handle h from column `from` to `end`, from its
    // mark, and marks where `from` starts.
    Cells readMarked(std::uint64_t h, std::size_t from, std::size_t end) {
      if constexpr (kMarksCells) {
        std::atomic<std::uint64_t>& word = rows_->fold_.marks_[firstRowOf(h)];
        const std::uint64_t packed = word.load(std::memory_order_relaxed);
        typename Source::CellMark mark{static_cast<std::uint32_t>(packed >> 32),
                                       static_cast<std::uint32_t>(packed)};
        const Cells cells = readers_[0].readRangeAt(h, from, end, mark);
        word.store(std::uint64_t{mark.column} << 32 | mark.offset, std::memory_order_relaxed);
        return cells;
      } else {
        return readColumnRangeAt(readers_[0], h, from, end);
      }
    }
    // The row of T0 with handle h. A join reads its left rows in order, and
    // they come in T0's order: the search gallops on from the row before.
    std::size_t firstRowOf(std::uint64_t h) {
      const Source& first = rows_->fold_.tables_[0];
      const std::size_t rows = first.rowCount();
      std::size_t from = cursor_ < rows && first.handle(cursor_) <= h ? cursor_ : 0;
      std::size_t to = from;
      for (std::size_t step = 1; to < rows && first.handle(to) < h; step *= 2) {
        from = to;
        to = std::min(rows, to + step);
      }
      while (from < to) {
        const std::size_t middle = from + (to - from) / 2;
        if (first.handle(middle) < h) {
          from = middle + 1;
        } else {
          to = middle;
        }
      }
      RELJOINER_DCHECK_LT(from, rows);
      cursor_ = from;
      return from;
    }

    const KeyRows* rows_;
    std::vector<typename Source::Reader> readers_;
    std::vector<std::string_view> cells_;
    std::vector<std::uint64_t> at_;  // per key table, the handle of the row read
    std::size_t cursor_ = 0;         // the T0 row read last, where marked
  };

 private:
  // Per key table, the handle of row r's row in it: those the level holds
  // from the level, the others in one walk down the levels, however many
  // they are.
  void handlesOf(std::size_t r, std::vector<std::uint64_t>& at) const {
    for (std::size_t k = 0; k < tables_.size(); ++k) {
      if (handles_[k].atHand()) at[k] = handles_[k](r);
    }
    std::size_t i = level_;
    for (const Walk& walk : walked_) {
      r = fold_.ancestor(i, r, walk.level);
      i = walk.level;
      at[walk.key] =
          i == 0 ? fold_.tables_[0].handle(r) : fold_.ref(i, r * fold_.width(i) + walk.place);
    }
  }

  // A key table the left level does not hold: found in `level`, the last
  // that does, at `place` in its rows (none for level 0, T0's rows).
  struct Walk {
    std::size_t key;  // the table's index in tables_
    std::size_t level;
    std::size_t place;
  };

  const Fold& fold_;
  std::size_t level_;
  OffsetView tables_;  // the key tables, ascending
  typename FoldPlan<Source>::KeyReads key_;
  std::vector<HandlesOf> handles_;  // per key table: where the level holds its handles
  std::vector<Walk> walked_;        // the key tables it does not hold, highest level first
  bool marksFirst_ = false;
};

template <HandleRelation Source>
void Fold<Source>::makeMarks() {
  if (!marks_.empty()) return;
  if constexpr (requires { tables_[0].hasLineStarts(); }) {
    if (!tables_[0].hasLineStarts()) return;
  }
  // Without room for them the reads skip from the lines' starts.
  try {
    marks_ = std::vector<std::atomic<std::uint64_t>>(tables_[0].rowCount());
  } catch (const std::bad_alloc&) {
    marks_.clear();
  }
}

template <HandleRelation Source>
void Fold<Source>::joinNext() {
  RELJOINER_DCHECK_LT(levels_.size(), tables_.size());
  joinNext(foldingJoin());
}

template <HandleRelation Source>
void Fold<Source>::joinNext(const NaturalJoin<Source>& natural) {
  const std::size_t j = levels_.size();
  RELJOINER_DCHECK_LT(j, tables_.size());
  const KeyRows left(*this, j);
  if (left.marksFirst()) makeMarks();
  const OffsetView cached = plan_.cached_[j];
  const bool jumps = plan_.holdsJump(j);
  Level level{0, refs_.size(), 1 + cached.size() + (jumps ? 1 : 0)};
  // A jump past the parent goes as far as the parent's jump does from where
  // that one lands (see FoldPlan::planJumps).
  const std::size_t parentJump = jumps ? plan_.jumpLevel(j - 1) : 0;
  // The new level holds, past its own table's, the handles of tables that
  // the left rows hold.
  std::vector<HandlesOf> passedOn;
  for (std::size_t k = 1; k < cached.size(); ++k) passedOn.emplace_back(*this, j - 1, cached[k]);
  const auto fill = [&](std::size_t begin, std::size_t end, OffsetArray& out) {
    std::size_t rows = 0;
    natural.forEachMatch(
        left, begin, end,
        [&](std::size_t l, Cells, std::uint64_t h, auto&) {
          out.push_back(l);
          out.push_back(h);
          for (const HandlesOf& handle : passedOn) out.push_back(handle(l));
          if (jumps) out.push_back(jumpRow(parentJump, jumpRow(j - 1, l)));
          ++rows;
        },
        NaturalJoin<Source>::Emits::kHandlesOnly);
    return rows;
  };
  const std::size_t rows = left.rowCount();
  try {
    if (rows < kParallelRows) {
      // One thread: the level can go straight to the end of refs_, which the
      // left rows are read from by index, not by address.
      level.rows = fill(0, rows, refs_);
    } else {
      // Each thread fills its half in an array on its own stack: side by side
      // in the fold, the two arrays' sizes would share a cache line that both
      // threads write on every row.
      const auto fillHalf = [&](std::size_t begin, std::size_t end, OffsetArray& half) {
        OffsetArray out = std::move(half);
        out.clear();
        const std::size_t matches = fill(begin, end, out);
        half = std::move(out);
        return matches;
      };
      std::size_t firstRows = 0;
      std::size_t secondRows = 0;
      inParallel([&] { firstRows = fillHalf(0, rows / 2, halves_[0]); },
                 [&] { secondRows = fillHalf(rows / 2, rows, halves_[1]); });
      for (const OffsetArray& half : halves_) refs_.append(half);
      level.rows = firstRows + secondRows;
    }
    levels_.push_back(level);
    noteNextKey();
  } catch (...) {
    // Left as it was before the join: a caller whose memory ran out on a
    // level larger than reckoned can still read the rows folded so far.
    // (The key widths are noted again into the room they had then, which
    // takes no allocation.)
    levels_.resize(j);
    refs_.truncate(level.first);
    halves_ = {};
    noteNextKey();
    throw;
  }
  // The last table is streamed, not folded: the halves are done with.
  if (levels_.size() + 1 >= tables_.size()) halves_ = {};
}

template <HandleRelation Source>
std::optional<NaturalJoin<Source>> Fold<Source>::takePrepared(bool toStream) {
  std::optional<NaturalJoin<Source>> join;
  if (prepared_ && preparedToStream_ == toStream) join = std::move(prepared_);
  prepared_.reset();
  return join;
}

template <HandleRelation Source>
NaturalJoin<Source> Fold<Source>::foldingJoin() {
  if (auto join = takePrepared(false)) return std::move(*join);
  return plan_.foldingJoin(levels_.size());
}

template <HandleRelation Source>
NaturalJoin<Source> Fold<Source>::nextJoin() {
  if (auto join = takePrepared(true)) return std::move(*join);
  return plan_.streamingJoin(levels_.size());
}

template <HandleRelation Source>
void Fold<Source>::prepareNext() {
  // A caller prepares the form it will ask for: the last table streams.
  const bool toStream = levels_.size() + 1 == tables_.size();
  NaturalJoin<Source> join = toStream ? nextJoin() : foldingJoin();
  prepared_.emplace(std::move(join));
  preparedToStream_ = toStream;
}

template <HandleRelation Source>
void Fold<Source>::prefetch(std::size_t r) const {
  // The next join's key tables, ascending (none once every table is in).
  const FlatLists& keyTables = plan_.keyTables_;
  const OffsetView keys =
      levels_.size() < keyTables.size() ? keyTables[levels_.size()] : OffsetView();
  std::size_t key = keys.size();  // keys[key - 1]: the largest not yet passed
  for (std::size_t i = levels_.size() - 1; i > 0; --i) {
    const std::size_t row = r * width(i);
    const std::uint64_t h = ref(i, row + 1);
    while (key > 0 && keys[key - 1] > i) --key;
    if (key > 0 && keys[key - 1] == i) {
      touchHandle(tables_[i], h);
    } else {
      prefetchHandle(tables_[i], h);
    }
    r = static_cast<std::size_t>(ref(i, row));
  }
  // Rows of T0 come in order: a hint is enough.
  prefetchHandle(tables_[0], tables_[0].handle(r));
}

template <HandleRelation Source>
Fold<Source>::Reader::Reader(const Fold& fold)
    : fold_(&fold),
      handles_(fold.levels_.size()),
      inCells_(fold.levels_.size(), kNoRow),
      inWidth_(fold.levels_.size(), 0) {}

template <HandleRelation Source>
void Fold<Source>::Reader::locate(std::size_t r) {
  if (r == located_) return;
  located_ = r;
  // Each level gives its own table's handle on the way down to T0.
  for (std::size_t i = fold_->levels_.size() - 1; i > 0; --i) {
    const std::size_t row = r * fold_->width(i);
    handles_[i] = fold_->ref(i, row + 1);
    r = static_cast<std::size_t>(fold_->ref(i, row));
  }
  handles_[0] = fold_->tables_[0].handle(r);
}

template <HandleRelation Source>
std::size_t Fold<Source>::Reader::fullWidth(std::size_t s) const {
  if (s == 0) return fold_->tables_[0].colNum();
  const OffsetView kept = fold_->plan_.kept_[s];
  return kept.empty() ? 0 : static_cast<std::size_t>(kept.back()) + 1;
}

template <HandleRelation Source>
void Fold<Source>::Reader::readTable(std::size_t s, std::size_t width) {
  const std::uint64_t h = handles_[s];
  if (inCells_[s] == h && inWidth_[s] >= width) return;
  inCells_[s] = h;
  inWidth_[s] = width;
  const Source& table = fold_->tables_[s];
  if (table.colNum() == 0 || width == 0) return;
  // Room grows to what is read: a reader of keys holds a few cells however
  // wide the rows are.
  if (s == 0) {
    // T0's cells are the result's first.
    if (cells_.size() < width) cells_.resize(width);
    table.readInto(h, std::span(cells_.data(), width), width);
    return;
  }
  // A later table's kept columns ascend: its row is cut no further than the
  // last of them that is wanted.
  if (tableRow_.size() < width) tableRow_.resize(width);
  const std::span<std::string_view> row(tableRow_.data(), width);
  table.readInto(h, row, width);
  const OffsetView kept = fold_->plan_.kept_[s];
  std::size_t count = 0;
  while (count < kept.size() && kept[count] < width) ++count;
  const std::size_t first = fold_->plan_.firstColumn_[s];
  if (cells_.size() < first + count) {
    // Past a few cells, room for the whole row at once: grown a table at a
    // time, a row of very many tables would leave copies of half its size
    // behind.
    if (first + count > std::max<std::size_t>(cells_.capacity(), 16)) {
      cells_.reserve(fold_->colNum());
    }
    cells_.resize(first + count);
  }
  for (std::size_t k = 0; k < count; ++k) cells_[first + k] = row[kept[k]];
}

template <HandleRelation Source>
std::span<const std::string_view> Fold<Source>::Reader::read(std::size_t r) {
  RELJOINER_DCHECK_LT(r, fold_->rowCount());
  locate(r);
  for (std::size_t s = 0; s < handles_.size(); ++s) readTable(s, fullWidth(s));
  // Exactly colNum() cells, also where the last tables keep no column.
  if (cells_.size() < fold_->colNum()) cells_.resize(fold_->colNum());
  return cells_;
}

template <HandleRelation Source>
std::span<const std::string_view> Fold<Source>::Reader::readKey(std::size_t r) {
  const std::size_t next = fold_->levels_.size();
  const FlatLists& keyTables = fold_->plan_.keyTables_;
  if (next == keyTables.size()) return read(r);
  locate(r);
  const OffsetView tables = keyTables[next];
  for (std::size_t k = 0; k < tables.size(); ++k) readTable(tables[k], fold_->keyWidths_[k]);
  return cells_;
}

}  // namespace reljoiner

#endif  // RELJOINER_TABLE_FOLD_IMPL_H_
