#ifndef RELJOINER_TABLE_FOLD_PLAN_H_
#define RELJOINER_TABLE_FOLD_PLAN_H_

// FoldPlan: what a fold of natural joins over a list of relations works out
// before it joins any rows, from the relations' column names alone: each
// join's columns, which earlier tables hold its key, what each level of a
// fold of the whole (fold.h) keeps, and the result's columns. It makes the
// joins too, in either form:
//
//   FoldPlan<TextTable> plan(tables);
//   plan.foldingJoin(j);     // as a Fold folds it in: left side narrowed to the key
//   plan.streamingJoin(j);   // left side the result so far, read whole (see
//                            // streamed_fold.h, which shares these joins)
//
// REQUIRES: the tables outlive the plan and stay unchanged meanwhile.
// Thread safety: a plan is only read once made; the joins it makes may be
// made and used from any thread.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/flat_lists.h"
#include "table/join.h"
#include "table/relation.h"

namespace reljoiner {

template <HandleRelation Source>
class Fold;

template <HandleRelation Source>
class FoldPlan {
 public:
  // REQUIRES: !tables.empty().
  explicit FoldPlan(std::span<const Source> tables);
  // Folds point into their plan.
  FoldPlan(const FoldPlan&) = delete;
  FoldPlan& operator=(const FoldPlan&) = delete;

  std::span<const Source> tables() const { return tables_; }
  // The names of the result of every table's join, as views of the tables'.
  // The result of the first t tables' join has the first
  // columnsUpTo(t) of them.
  std::span<const std::string_view> names() const { return names_; }
  std::size_t columnsUpTo(std::size_t t) const {
    return t < firstColumn_.size() ? firstColumn_[t] : names_.size();
  }

  // A name that some table bears on two of its columns, with the table, found
  // while the columns are paired (at most one per table).
  struct RepeatedName {
    std::size_t table;
    std::string_view name;
  };
  const std::vector<RepeatedName>& repeatedNames() const { return repeated_; }

  // Whether join j keys on a column of the first table.
  // REQUIRES: 0 < j < tables().size().
  bool keysOnFirst(std::size_t j) const {
    checkJoin(j);
    const OffsetView keys = keyTables_[j];
    return keys.size() > 0 && keys[0] == 0;
  }
  // Whether join j pairs on any column (otherwise it is a cross product).
  // REQUIRES: 0 < j < tables().size().
  bool pairs(std::size_t j) const {
    checkJoin(j);
    return groupsEnd_[j] > groupsEnd_[j - 1];
  }
  // The names join j pairs on, once each, in the order of their first left
  // columns; none for a cross product. REQUIRES: 0 < j < tables().size().
  std::vector<std::string_view> sharedNames(std::size_t j) const {
    checkJoin(j);
    // A group's left columns share its name: one name per group.
    std::vector<std::string_view> names;
    for (std::size_t g = groupsEnd_[j - 1]; g < groupsEnd_[j]; ++g) {
      names.push_back(names_[leftGroups_[g][0]]);
    }
    return names;
  }

  // Join j (of the result of tables [0, j) with tables[j]) in the form a
  // fold folds it in, its left side narrowed to the cells of the key (see
  // Fold::joinNext). REQUIRES: 0 < j < tables().size().
  NaturalJoin<Source> foldingJoin(std::size_t j) const {
    checkJoin(j);
    // The narrow left side's columns are the key columns in group order
    // (see keyReads).
    JoinColumns columns = columnsOf(j);
    std::size_t narrow = 0;
    for (std::size_t g = 0; g < columns.leftGroups.size(); ++g) {
      for (auto& c : columns.leftGroups[g]) c = static_cast<join_detail::Groups::Column>(narrow++);
    }
    return NaturalJoin<Source>(std::move(columns), tables_[j]);
  }
  // Join j in the form that streams its matches from the fold's rows read
  // whole. REQUIRES: 0 < j < tables().size().
  NaturalJoin<Source> streamingJoin(std::size_t j,
                                    IndexThreads threads = IndexThreads::kUpToTwo) const {
    checkJoin(j);
    return NaturalJoin<Source>(
        join_detail::GroupsView(leftGroups_, groupsEnd_[j - 1], groupsEnd_[j]),
        join_detail::GroupsView(rightGroups_, groupsEnd_[j - 1], groupsEnd_[j]),
        std::vector<std::size_t>(kept_[j].begin(), kept_[j].end()), tables_[j], threads);
  }

 private:
  friend class Fold<Source>;

  // What a join's probe reads of its left rows: per key column, the key
  // table it is in (an index into keyTables_[j]) and its column there; per
  // key table, how far its rows are read (past its last key column); and
  // the key columns' names.
  struct KeyReads {
    std::vector<std::pair<std::size_t, std::size_t>> reads;
    // Per key table, the first of its columns read, and one past the last.
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::vector<std::string_view> names;
  };

  // Works out every join's columns (keyTables_, kept_, the groups) and the
  // result's columns (origin_); returns, per table, the last join that keys
  // on it (0: none).
  std::vector<std::size_t> pairColumns();
  // Works out the result's names, where each table's cells go, and what each
  // level holds (cached_), from the joins' key tables.
  void planLevels(std::span<const std::size_t> lastKeyUse);
  // Join j's columns (left indices into the result so far).
  JoinColumns columnsOf(std::size_t j) const;
  // What join j's probe reads of its left rows: its left key columns, group
  // by group.
  KeyReads keyReads(std::size_t j) const;
  // Only the widths of keyReads(j), per key table, into `widths`.
  void keyWidths(std::size_t j, std::vector<std::size_t>& widths) const;

  // Works out, where some join keys on a table its left level no longer
  // holds, the levels its walk down may jump to (jumps_, lastHeld_).
  void planJumps();
  // The level that a row of level i reaches in one jump (see Fold): its
  // parent's, i - 1, where no walk passes; i itself at the foot of a stretch
  // of levels that walks pass. REQUIRES: 0 < i, or level 0 at such a foot.
  std::size_t jumpLevel(std::size_t i) const { return jumps_.empty() ? i - 1 : jumps_[i]; }
  // Whether level i's rows hold a jump of their own (one past the parent).
  bool holdsJump(std::size_t i) const { return i > 0 && jumpLevel(i) + 1 < i; }

  // REQUIRES of every join's number.
  void checkJoin(std::size_t j) const {
    RELJOINER_DCHECK_LT(0u, j);
    RELJOINER_DCHECK_LT(j, tables_.size());
    static_cast<void>(j);
  }

  // A result of this many columns or more is a plan of tens of MB.
  static constexpr std::size_t kManyColumns = std::size_t{1} << 16;
  // The most earlier tables a level holds the handles of, past its own.
  static constexpr std::size_t kMostHeld = 8;

  std::span<const Source> tables_;
  // Every join's columns and what its level holds. Entry j is for the join
  // that adds tables_[j] (entry 0, for T0, is empty). A query may have very
  // many tables, so these are lists laid end to end rather than vectors of
  // their own.
  FlatLists keyTables_;  // the tables holding the join's key columns
  FlatLists cached_;     // what the join's level holds (see Fold)
  FlatLists kept_;       // the right columns the join keeps
  // The join's groups of same-named columns (see JoinColumns), every join's
  // in one per side; join j's groups end at groupsEnd_[j].
  join_detail::Groups leftGroups_;
  join_detail::Groups rightGroups_;
  std::vector<std::size_t> groupsEnd_;
  // Per column of the whole result: its name, its table, and its column
  // there (in 32 bits each, as column numbers are: see NameChains).
  std::vector<std::string_view> names_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> origin_;
  // Per table but the last: where its cells start in a row of the result.
  std::vector<std::size_t> firstColumn_;
  std::vector<RepeatedName> repeated_;
  // Both empty where no join keys on a table its left level does not hold.
  // Per level, its jump (see jumpLevel); per table, the last level that
  // holds its handles (its own, or a later one that keeps them).
  std::vector<std::size_t> jumps_;
  std::vector<std::size_t> lastHeld_;
};

}  // namespace reljoiner

// The definitions, apart so that the class above reads as its contract.
#include "table/fold_plan_impl.h"  // IWYU pragma: export

#endif  // RELJOINER_TABLE_FOLD_PLAN_H_
