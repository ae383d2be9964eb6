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
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/flat_lists.h"
#include "base/offsets.h"
#include "base/parallel.h"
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
  // REQUIRES: joined() < the number of tables.
  void joinNext();
  // The join of the result so far with tables[joined()], to be streamed
  // rather than folded in; its left rows are this fold's (read as a
  // relation below). REQUIRES: joined() < the number of tables.
  NaturalJoin<Source> nextJoin();
  // Builds now what the next join needs before it pairs any row (the index
  // of its right table), for a caller with time to spare before it asks for
  // joinNext() or, for the last table, nextJoin(). REQUIRES: joined() < the
  // number of tables.
  void prepareNext();

  // The result so far, as a relation (see table/relation.h).
  std::size_t colNum() const { return names_.size(); }
  std::size_t rowCount() const { return levels_.back().rows; }
  const std::vector<std::string_view>& getCols() const { return names_; }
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
    // The same, but only the cells of the tables that the next join keys on
    // are read; the others hold whatever they held. A join's probe reads a
    // row's key first and the whole row once the row has a match, which
    // then costs no second reading of the key's tables.
    std::span<const std::string_view> readKey(std::size_t r);

   private:
    // Finds the handles of row r's table rows.
    void locate(std::size_t r);
    // Reads table s's row of the located row into its cells, unless they
    // hold it already.
    void readTable(std::size_t s);

    static constexpr std::uint64_t kNoRow = static_cast<std::uint64_t>(-1);

    const Fold* fold_;
    // Per table folded in: the handle of the located row's row in it, and
    // the handle of the row whose cells cells_ holds (kNoRow: none). A few
    // words a table, not a reader each: a query may have very many tables.
    std::vector<std::uint64_t> handles_;
    std::vector<std::uint64_t> inCells_;
    std::size_t located_ = static_cast<std::size_t>(-1);
    std::vector<std::string_view> cells_;
    std::vector<std::string_view> tableRow_;  // one table's row, as it is cut
  };

 private:
  // Level i holds, per row, its parent row in level i - 1 and the handles of
  // the tables cached_[i] (the level's own table first), row-major from
  // refs_[first] on. Level 0 holds nothing: its rows are T0's.
  struct Level {
    std::size_t rows = 0;
    std::size_t first = 0;
    std::size_t width = 1;  // refs per row: 1 + cached_[i].size(), at hand
  };
  std::size_t width(std::size_t i) const { return levels_[i].width; }
  // Entry k of level i's refs.
  std::uint64_t ref(std::size_t i, std::size_t k) const { return refs_[levels_[i].first + k]; }

  // Works out every join's columns (keyTables_, kept_, the groups) and the
  // result's columns (origin_); returns, per table, the last join that keys
  // on it (0: none).
  std::vector<std::size_t> pairColumns();
  // Works out the result's names so far, where each table's cells go, and
  // what each level holds (cached_), from the joins' key tables.
  void planLevels(std::span<const std::size_t> lastKeyUse);
  // Join j's columns (left indices into the result so far).
  JoinColumns columnsOf(std::size_t j) const;
  // The next join in the form joinNext() folds (`narrowed`: its columns
  // narrowed to its key rows, see KeyRows): the one prepareNext() made, if
  // it made that one.
  NaturalJoin<Source> foldingJoin(JoinColumns narrowed);
  // The join prepareNext() made, if it made one of this form; none is kept.
  std::optional<NaturalJoin<Source>> takePrepared(bool toStream);

  // The key columns of a join's left rows, as a narrow relation: only the
  // cells its probe reads, from only the tables that hold them.
  class KeyRows;

  // The handle, in table s, of row r of level i, walking down the parents
  // until a level holds it.
  std::uint64_t handleAt(std::size_t i, std::size_t r, std::size_t s) const;
  // The same for every row of level i and one table, found once: the joins
  // only ask for tables the level itself holds (the constructor arranges
  // it), so for them there is no walk and no search of the level's tables.
  class HandlesOf;

  std::span<const Source> tables_;
  // Every join's columns and what its level holds, worked out before any
  // join runs. Entry j is for the join that adds tables_[j] (entry 0, for
  // T0, is empty). A query may have very many tables, so these are lists
  // laid end to end rather than vectors of their own.
  FlatLists keyTables_;  // the tables holding the join's key columns
  FlatLists cached_;     // what the join's level holds (see Level)
  FlatLists kept_;       // the right columns the join keeps
  // The join's groups of same-named columns (see JoinColumns), one list per
  // group and side; join j's groups end at groupsEnd_[j].
  FlatLists leftGroups_;
  FlatLists rightGroups_;
  std::vector<std::size_t> groupsEnd_;
  // The result's names so far: views of the tables' names.
  std::vector<std::string_view> names_;
  // Per column of the whole result: its table, and its column there.
  std::vector<std::pair<std::size_t, std::size_t>> origin_;
  // Per table: where its cells start in a row of the whole result.
  std::vector<std::size_t> firstColumn_;
  std::size_t widest_ = 0;  // the most columns of any table
  std::vector<Level> levels_;
  // Every level's refs, laid end to end: a query may have very many tables,
  // most of a few rows, and a block per level would cost more than it holds.
  OffsetArray refs_;
  // Where a join's two threads put the halves of its level before they go
  // to refs_ (which the other thread reads meanwhile); kept from join to
  // join, so that each does not touch fresh memory.
  std::array<OffsetArray, 2> halves_;
  // A join made ahead by prepareNext(), for the join levels_.size(), in the
  // form the last table streams (true) or the form the others fold (false).
  std::optional<NaturalJoin<Source>> prepared_;
  bool preparedToStream_ = false;
};

// ---- Implementation

template <HandleRelation Source>
Fold<Source>::Fold(std::span<const Source> tables) : tables_(tables) {
  // What the joins need is worked out before the levels are begun, and its
  // scaffolding (a map of the result's names) let go of first: with very
  // many tables, it is as large as what is kept.
  const std::vector<std::size_t> lastKeyUse = pairColumns();
  planLevels(lastKeyUse);
}

template <HandleRelation Source>
std::vector<std::size_t> Fold<Source>::pairColumns() {
  // Work out every join's columns up front, by name, each in time linear in
  // the right table's columns: which tables each join keys on decides what
  // the levels before it must hold. The result's columns of one name are
  // chained from the first: almost every name has one.
  const std::span<const Source> tables = tables_;
  constexpr std::size_t kEnd = static_cast<std::size_t>(-1);
  std::unordered_map<std::string_view, std::size_t> firstOfName;
  std::vector<std::size_t> nextOfName;  // per result column
  std::vector<std::size_t> lastOfName;  // per result column, valid at a chain's first
  const auto add = [&](std::string_view name, std::size_t table, std::size_t column) {
    const std::size_t c = origin_.size();
    origin_.emplace_back(table, column);
    nextOfName.push_back(kEnd);
    lastOfName.push_back(c);
    const auto [first, isNew] = firstOfName.try_emplace(name, c);
    if (!isNew) {
      nextOfName[lastOfName[first->second]] = c;
      lastOfName[first->second] = c;
    }
  };
  for (std::size_t c = 0; c < tables[0].colNum(); ++c) add(tables[0].getCols()[c], 0, c);
  for (const Source& table : tables) widest_ = std::max(widest_, table.colNum());
  std::vector<std::size_t> lastKeyUse(tables.size(), 0);
  std::vector<std::size_t> keyTables;
  // Most joins key on one column of one table and keep a few: room for that
  // up front, so that a query of very many tables grows nothing.
  for (FlatLists* lists : {&keyTables_, &kept_}) {
    lists->reserve(tables.size(), tables.size());
  }
  leftGroups_.reserve(tables.size(), tables.size());
  rightGroups_.reserve(tables.size(), tables.size());
  groupsEnd_.reserve(tables.size());
  for (std::size_t j = 0; j < tables.size(); ++j) {
    JoinColumns columns;
    keyTables.clear();
    if (j > 0) {
      const auto& right = tables[j].getCols();
      std::unordered_map<std::string_view, std::size_t> groupOfName;
      for (std::size_t u = 0; u < right.size(); ++u) {
        const auto shared = firstOfName.find(right[u]);
        if (shared == firstOfName.end()) {
          columns.kept.push_back(u);
          continue;
        }
        const auto [group, isNew] = groupOfName.try_emplace(right[u], columns.leftGroups.size());
        if (isNew) {
          columns.leftGroups.emplace_back();
          for (std::size_t c = shared->second; c != kEnd; c = nextOfName[c]) {
            columns.leftGroups.back().push_back(c);
          }
          columns.rightGroups.emplace_back();
        }
        columns.rightGroups[group->second].push_back(u);
      }
      columns.sortGroups();
      for (const auto& group : columns.leftGroups) {
        for (const std::size_t c : group) keyTables.push_back(origin_[c].first);
      }
      std::sort(keyTables.begin(), keyTables.end());
      keyTables.erase(std::unique(keyTables.begin(), keyTables.end()), keyTables.end());
      for (const std::size_t s : keyTables) lastKeyUse[s] = j;
      for (const std::size_t u : columns.kept) add(right[u], j, u);
    }
    keyTables_.add(keyTables);
    kept_.add(columns.kept);
    for (std::size_t g = 0; g < columns.leftGroups.size(); ++g) {
      leftGroups_.add(columns.leftGroups[g]);
      rightGroups_.add(columns.rightGroups[g]);
    }
    groupsEnd_.push_back(leftGroups_.size());
  }
  origin_.shrink_to_fit();  // kept for the run: no room to spare
  return lastKeyUse;
}

template <HandleRelation Source>
void Fold<Source>::planLevels(std::span<const std::size_t> lastKeyUse) {
  const std::span<const Source> tables = tables_;
  names_.reserve(origin_.size());
  // The result so far: T0 alone; joins add theirs.
  names_.assign(tables[0].getCols().begin(), tables[0].getCols().end());
  firstColumn_.push_back(0);
  firstColumn_.push_back(tables[0].colNum());
  for (std::size_t j = 1; j + 1 < tables.size(); ++j) {
    firstColumn_.push_back(firstColumn_.back() + kept_[j].size());
  }

  levels_.reserve(tables.size());
  levels_.resize(1);
  levels_[0].rows = tables[0].rowCount();
  // Each later level holds its own table, and every earlier one that a join
  // after it keys on: a running list, so that this costs what the levels
  // hold, not the square of the number of tables.
  // Counted first, so that the lists take no more room than they hold.
  const auto forEachLevel = [&](auto&& take) {
    std::vector<std::size_t> needed;  // ascending
    std::vector<std::size_t> cached;
    for (std::size_t j = 1; j < tables.size(); ++j) {
      if (lastKeyUse[j - 1] > j) needed.push_back(j - 1);
      std::erase_if(needed, [&](std::size_t s) { return lastKeyUse[s] <= j; });
      cached.assign(1, j);
      cached.insert(cached.end(), needed.begin(), needed.end());
      take(std::span<const std::size_t>(cached));
    }
  };
  std::size_t items = 0;
  forEachLevel([&](std::span<const std::size_t> cached) { items += cached.size(); });
  cached_.reserve(tables.size(), items);
  cached_.add({});
  forEachLevel([&](std::span<const std::size_t> cached) { cached_.add(cached); });
}

template <HandleRelation Source>
JoinColumns Fold<Source>::columnsOf(std::size_t j) const {
  JoinColumns columns;
  for (std::size_t g = j == 0 ? 0 : groupsEnd_[j - 1]; g < groupsEnd_[j]; ++g) {
    columns.leftGroups.emplace_back(leftGroups_[g].begin(), leftGroups_[g].end());
    columns.rightGroups.emplace_back(rightGroups_[g].begin(), rightGroups_[g].end());
  }
  columns.kept.assign(kept_[j].begin(), kept_[j].end());
  return columns;
}

template <HandleRelation Source>
std::uint64_t Fold<Source>::handleAt(std::size_t i, std::size_t r, std::size_t s) const {
  for (;; --i) {
    if (i == 0) return tables_[0].handle(r);
    const OffsetView cached = cached_[i];
    const std::size_t row = r * (1 + cached.size());
    for (std::size_t k = 0; k < cached.size(); ++k) {
      if (cached[k] == s) return ref(i, row + 1 + k);
    }
    r = static_cast<std::size_t>(ref(i, row));
  }
}

template <HandleRelation Source>
class Fold<Source>::HandlesOf {
 public:
  HandlesOf(const Fold& fold, std::size_t i, std::size_t s) : fold_(&fold), level_(i), table_(s) {
    if (i == 0) return;
    const OffsetView cached = fold.cached_[i];
    const std::size_t k = cached.indexOf(s);
    if (k == cached.size()) return;  // not held here: walk
    refs_ = &fold.refs_;
    width_ = 1 + cached.size();
    place_ = fold.levels_[i].first + 1 + k;
  }
  std::uint64_t operator()(std::size_t r) const {
    if (refs_ != nullptr) return (*refs_)[r * width_ + place_];
    return fold_->handleAt(level_, r, table_);  // T0's rows: no walk either
  }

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
  // The key columns of step j's left rows (level j - 1); `columns` is
  // re-indexed to them.
  KeyRows(const Fold& fold, std::size_t j, JoinColumns& columns)
      : fold_(fold), level_(j - 1), tables_(fold.keyTables_[j]) {
    // Each left column of a group becomes a narrow column, read from its
    // table and its column there.
    for (auto& group : columns.leftGroups) {
      for (std::size_t& c : group) {
        const auto [table, column] = fold.origin_[c];
        const std::size_t at = tables_.indexOf(table);
        reads_.emplace_back(at, column);
        widths_.resize(tables_.size());
        widths_[at] = std::max(widths_[at], column + 1);
        names_.push_back(fold.names_[c]);
        c = reads_.size() - 1;
      }
    }
    for (const std::size_t s : tables_) handles_.emplace_back(fold, level_, s);
  }

  std::size_t colNum() const { return reads_.size(); }
  std::size_t rowCount() const { return fold_.levels_[level_].rows; }
  const std::vector<std::string_view>& getCols() const { return names_; }
  void prefetch(std::size_t r) const {
    for (std::size_t k = 0; k < tables_.size(); ++k) {
      touchHandle(fold_.tables_[tables_[k]], handles_[k](r));
    }
  }

  class Reader {
   public:
    explicit Reader(const KeyRows& rows) : rows_(&rows), cells_(rows.reads_.size()) {
      for (const std::size_t s : rows.tables_) readers_.emplace_back(rows.fold_.tables_[s]);
    }
    std::span<const std::string_view> read(std::size_t r) {
      // Each key table has a reader of its own, so coming back to a row for
      // another of its key columns costs nothing.
      std::size_t last = static_cast<std::size_t>(-1);
      Cells row;
      for (std::size_t k = 0; k < cells_.size(); ++k) {
        const auto& [table, column] = rows_->reads_[k];
        if (table != last) {
          row = readColumnsAt(readers_[table], rows_->handles_[table](r), rows_->widths_[table]);
          last = table;
        }
        cells_[k] = row[column];
      }
      return cells_;
    }

   private:
    const KeyRows* rows_;
    std::vector<typename Source::Reader> readers_;
    std::vector<std::string_view> cells_;
  };

 private:
  const Fold& fold_;
  std::size_t level_;
  OffsetView tables_;  // the key tables
  // Per narrow column: the key table it is in (an index into tables_), and
  // its column there.
  std::vector<std::pair<std::size_t, std::size_t>> reads_;
  // Per key table: how far its rows are read (past its last key column),
  // and where the level holds their handles.
  std::vector<std::size_t> widths_;
  std::vector<HandlesOf> handles_;
  std::vector<std::string_view> names_;
};

template <HandleRelation Source>
void Fold<Source>::joinNext() {
  const std::size_t j = levels_.size();
  const Source& right = tables_[j];
  JoinColumns columns = columnsOf(j);
  const KeyRows left(*this, j, columns);
  const NaturalJoin<Source> natural = foldingJoin(std::move(columns));

  Level level{0, refs_.size(), 1 + cached_[j].size()};
  // The new level holds, past its own table's, the handles of tables that
  // the left rows hold.
  std::vector<HandlesOf> passedOn;
  const OffsetView cached = cached_[j];
  for (std::size_t k = 1; k < cached.size(); ++k) passedOn.emplace_back(*this, j - 1, cached[k]);
  const auto fill = [&](std::size_t begin, std::size_t end, OffsetArray& out) {
    std::size_t rows = 0;
    natural.forEachMatch(
        left, begin, end,
        [&](std::size_t l, Cells, std::uint64_t h, auto&) {
          out.push_back(l);
          out.push_back(h);
          for (const HandlesOf& handle : passedOn) out.push_back(handle(l));
          ++rows;
        },
        NaturalJoin<Source>::Emits::kHandlesOnly);
    return rows;
  };
  const std::size_t rows = left.rowCount();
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
  for (const std::size_t u : kept_[j]) names_.push_back(right.getCols()[u]);
  levels_.push_back(level);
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
NaturalJoin<Source> Fold<Source>::foldingJoin(JoinColumns narrowed) {
  if (auto join = takePrepared(false)) return std::move(*join);
  return NaturalJoin<Source>(std::move(narrowed), tables_[levels_.size()]);
}

template <HandleRelation Source>
NaturalJoin<Source> Fold<Source>::nextJoin() {
  if (auto join = takePrepared(true)) return std::move(*join);
  const std::size_t j = levels_.size();
  return NaturalJoin<Source>(columnsOf(j), tables_[j]);
}

template <HandleRelation Source>
void Fold<Source>::prepareNext() {
  const std::size_t j = levels_.size();
  // A caller prepares the form it will ask for: the last table streams.
  if (j + 1 == tables_.size()) {
    NaturalJoin<Source> join = nextJoin();
    prepared_.emplace(std::move(join));
    preparedToStream_ = true;
    return;
  }
  JoinColumns columns = columnsOf(j);
  const KeyRows narrowing(*this, j, columns);
  NaturalJoin<Source> join = foldingJoin(std::move(columns));
  prepared_.emplace(std::move(join));
  preparedToStream_ = false;
}

template <HandleRelation Source>
void Fold<Source>::prefetch(std::size_t r) const {
  // The next join's key tables, ascending (none once every table is in).
  const OffsetView keys =
      levels_.size() < keyTables_.size() ? keyTables_[levels_.size()] : OffsetView();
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
      cells_(fold.colNum()),
      tableRow_(fold.widest_) {}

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
void Fold<Source>::Reader::readTable(std::size_t s) {
  const std::uint64_t h = handles_[s];
  if (inCells_[s] == h) return;
  inCells_[s] = h;
  const Source& table = fold_->tables_[s];
  if (table.colNum() == 0) return;
  if (s == 0) {
    // T0's cells are the result's first, all of them.
    table.readInto(h, std::span(cells_.data(), table.colNum()), table.colNum());
    return;
  }
  // A later table's kept columns ascend: its row is cut no further than the
  // last of them, and not at all when it keeps none.
  const OffsetView kept = fold_->kept_[s];
  if (kept.empty()) return;
  const std::span<std::string_view> row(tableRow_.data(), table.colNum());
  table.readInto(h, row, kept.back() + 1);
  std::string_view* out = cells_.data() + fold_->firstColumn_[s];
  for (const std::size_t u : kept) *out++ = row[u];
}

template <HandleRelation Source>
std::span<const std::string_view> Fold<Source>::Reader::read(std::size_t r) {
  locate(r);
  for (std::size_t s = 0; s < handles_.size(); ++s) readTable(s);
  return cells_;
}

template <HandleRelation Source>
std::span<const std::string_view> Fold<Source>::Reader::readKey(std::size_t r) {
  const std::size_t next = fold_->levels_.size();
  if (next == fold_->keyTables_.size()) return read(r);
  locate(r);
  for (const std::size_t s : fold_->keyTables_[next]) readTable(s);
  return cells_;
}

}  // namespace reljoiner

#endif  // RELJOINER_TABLE_FOLD_H_
