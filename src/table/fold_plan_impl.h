#ifndef RELJOINER_TABLE_FOLD_PLAN_IMPL_H_
#define RELJOINER_TABLE_FOLD_PLAN_IMPL_H_

// Internal: the definitions of FoldPlan, included at the end of
// table/fold_plan.h. Include that header, not this one.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/flat_lists.h"
#include "port/memory.h"
#include "table/join.h"
#include "table/relation.h"

namespace reljoiner {
namespace fold_plan_detail {

// Where `value` is in the ascending list `list`. REQUIRES: it is there.
inline std::size_t positionOf(OffsetView list, std::uint64_t value) {
  std::size_t low = 0;
  std::size_t high = list.size();
  while (high - low > 1) {
    const std::size_t mid = low + (high - low) / 2;
    if (list[mid] <= value) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return low;
}

}  // namespace fold_plan_detail

template <HandleRelation Source>
FoldPlan<Source>::FoldPlan(std::span<const Source> tables) : tables_(tables) {
  // The scaffolding of the pairing (a map of the result's names) is let go
  // of before the levels are planned: with very many tables, it is as large
  // as what is kept.
  const std::vector<std::size_t> lastKeyUse = pairColumns();
  planLevels(lastKeyUse);
  // The pairing of a header of very many columns leaves tens of MB behind
  // (its names' chains, the shared columns as found): given back, where the
  // heap would otherwise keep them for blocks that will not come. (A small
  // plan leaves little, and what the reading left is better reused.)
  if (origin_.size() >= kManyColumns) port::trimHeap();
}

template <HandleRelation Source>
std::vector<std::size_t> FoldPlan<Source>::pairColumns() {
  // Work out every join's columns up front, by name, each in time linear in
  // the right table's columns: which tables each join keys on decides what
  // the levels before it must hold.
  const std::span<const Source> tables = tables_;
  NameChains names;  // the result's columns so far, by name
  // A name seen twice while one table's columns go in is that table's twice:
  // T0's all go in first, and a later table's kept names were new to it.
  const auto noteRepeated = [&](std::size_t table, std::string_view name) {
    if (repeated_.empty() || repeated_.back().table != table) repeated_.push_back({table, name});
  };
  const auto add = [&](std::string_view name, std::size_t table, std::size_t column) {
    origin_.emplace_back(static_cast<std::uint32_t>(table), static_cast<std::uint32_t>(column));
    if (!names.add(name)) noteRepeated(table, name);
  };
  // The first table's columns all go in: room for them up front, so that a
  // table of a million columns leaves no smaller copies behind.
  names.reserve(tables[0].colNum());
  origin_.reserve(tables[0].colNum());
  for (std::size_t c = 0; c < tables[0].colNum(); ++c) add(tables[0].getCols()[c], 0, c);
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
      // Views of the names as they are where the table holds views (a
      // query of very many tables makes no list per table).
      std::vector<std::string_view> views;
      std::span<const std::string_view> rightNames;
      if constexpr (std::is_convertible_v<decltype(right), std::span<const std::string_view>>) {
        rightNames = right;
      } else {
        views = nameViews(right);
        rightNames = views;
      }
      columns = reljoiner::pairColumns(names, rightNames);
      for (std::size_t g = 0; g < columns.rightGroups.size(); ++g) {
        if (columns.rightGroups[g].size() > 1)
          noteRepeated(j, rightNames[columns.rightGroups[g][0]]);
      }
      for (std::size_t g = 0; g < columns.leftGroups.size(); ++g) {
        // A wide key's columns mostly come from one table after another:
        // each run of them is one entry, not one a column.
        for (const std::size_t c : columns.leftGroups[g]) {
          const std::size_t table = origin_[c].first;
          if (keyTables.empty() || keyTables.back() != table) keyTables.push_back(table);
        }
      }
      std::sort(keyTables.begin(), keyTables.end());
      keyTables.erase(std::unique(keyTables.begin(), keyTables.end()), keyTables.end());
      for (const std::size_t s : keyTables) lastKeyUse[s] = j;
      for (const std::size_t u : columns.kept) add(right[u], j, u);
    }
    keyTables_.add(keyTables);
    kept_.add(columns.kept);
    leftGroups_.append(std::move(columns.leftGroups));
    rightGroups_.append(std::move(columns.rightGroups));
    groupsEnd_.push_back(leftGroups_.size());
  }
  origin_.shrink_to_fit();  // kept for the run: no room to spare
  return lastKeyUse;
}

template <HandleRelation Source>
void FoldPlan<Source>::planLevels(std::span<const std::size_t> lastKeyUse) {
  const std::span<const Source> tables = tables_;
  names_.reserve(origin_.size());
  for (const auto& [table, column] : origin_) names_.push_back(tables[table].getCols()[column]);
  firstColumn_.reserve(tables.size());
  firstColumn_.push_back(0);
  firstColumn_.push_back(tables[0].colNum());
  for (std::size_t j = 1; j + 1 < tables.size(); ++j) {
    firstColumn_.push_back(firstColumn_.back() + kept_[j].size());
  }

  // Each later level holds its own table, and the earlier ones that a join
  // after it keys on, as the level before held them (or that level's own
  // table), up to kMostHeld of them: a join keyed on a table its left level
  // does not hold finds the handle by walking down the levels instead. So a
  // level costs a few references a row, and working the lists out costs a
  // few steps a level, however many tables a late join keys on.
  // Counted first, so that the lists take no more room than they hold.
  const auto forEachLevel = [&](auto&& take) {
    std::vector<std::size_t> held;  // the earlier tables the level before held, ascending
    std::vector<std::size_t> cached;
    for (std::size_t j = 1; j < tables.size(); ++j) {
      held.push_back(j - 1);  // the level before's own table (T0: level 0's rows)
      std::erase_if(held, [&](std::size_t s) { return lastKeyUse[s] <= j; });
      if (held.size() > kMostHeld) held.resize(kMostHeld);
      cached.assign(1, j);
      cached.insert(cached.end(), held.begin(), held.end());
      take(std::span<const std::size_t>(cached));
    }
  };
  std::size_t items = 0;
  forEachLevel([&](std::span<const std::size_t> cached) { items += cached.size(); });
  cached_.reserve(tables.size(), items);
  cached_.add({});
  forEachLevel([&](std::span<const std::size_t> cached) { cached_.add(cached); });
  planJumps();
}

template <HandleRelation Source>
void FoldPlan<Source>::planJumps() {
  // A join that keys on a table its left level dropped walks each left row
  // down to the last level that held the table. One step a level would cost
  // the distance for every row of every such join: quadratic where many
  // joins key far back. Over the levels such walks pass, each level is
  // given a jump as in a skew-binary list (Myers' jump pointers): a row's
  // ancestor at any level of the stretch is then a number of steps
  // logarithmic in the distance, and the jump costs a reference a row only
  // on the levels whose jump is not the parent.
  const std::size_t count = tables_.size();
  std::vector<std::size_t> lastHeld(count, 0);
  for (std::size_t i = 1; i < count; ++i) {
    for (const std::uint64_t s : cached_[i]) lastHeld[s] = i;
  }
  // farthest[t]: the highest level a walk down to level t starts from.
  std::vector<std::size_t> farthest(count, 0);
  bool walks = false;
  for (std::size_t j = 2; j < count; ++j) {
    const OffsetView held = cached_[j - 1];
    for (const std::uint64_t s : keyTables_[j]) {
      if (held.indexOf(s) != held.size()) continue;
      const std::size_t t = lastHeld[s];
      farthest[t] = std::max(farthest[t], j - 1);
      walks = true;
    }
  }
  if (!walks) return;
  jumps_.resize(count);
  for (std::size_t i = 1; i < count; ++i) jumps_[i] = i - 1;
  for (std::size_t low = 0; low < count; ++low) {
    if (farthest[low] <= low) continue;
    // The stretch of levels that walks from here on pass, overlapping ones
    // taken together; its foot jumps nowhere.
    std::size_t high = farthest[low];
    for (std::size_t i = low; i <= high; ++i) high = std::max(high, farthest[i]);
    jumps_[low] = low;
    for (std::size_t i = low + 1; i <= high; ++i) {
      const std::size_t parent = i - 1;
      const std::size_t up = jumps_[parent];
      jumps_[i] = parent - up == up - jumps_[up] ? jumps_[up] : parent;
    }
    low = high;
  }
  lastHeld_ = std::move(lastHeld);
}

template <HandleRelation Source>
JoinColumns FoldPlan<Source>::columnsOf(std::size_t j) const {
  JoinColumns columns;
  for (std::size_t g = j == 0 ? 0 : groupsEnd_[j - 1]; g < groupsEnd_[j]; ++g) {
    columns.leftGroups.add(leftGroups_[g]);
    columns.rightGroups.add(rightGroups_[g]);
  }
  columns.kept.assign(kept_[j].begin(), kept_[j].end());
  return columns;
}

template <HandleRelation Source>
void FoldPlan<Source>::keyWidths(std::size_t j, std::vector<std::size_t>& widths) const {
  const OffsetView tables = keyTables_[j];
  widths.assign(tables.size(), 0);
  for (std::size_t g = j == 0 ? 0 : groupsEnd_[j - 1]; g < groupsEnd_[j]; ++g) {
    for (const std::size_t c : leftGroups_[g]) {
      const auto [table, column] = origin_[c];
      std::size_t& width = widths[fold_plan_detail::positionOf(tables, table)];
      width = std::max<std::size_t>(width, column + 1);
    }
  }
}

template <HandleRelation Source>
typename FoldPlan<Source>::KeyReads FoldPlan<Source>::keyReads(std::size_t j) const {
  // Each left column of a group becomes a narrow column, read from its
  // table and its column there.
  const OffsetView tables = keyTables_[j];
  KeyReads key;
  key.ranges.resize(tables.size(), {static_cast<std::size_t>(-1), 0});
  for (std::size_t g = j == 0 ? 0 : groupsEnd_[j - 1]; g < groupsEnd_[j]; ++g) {
    for (const std::size_t c : leftGroups_[g]) {
      const auto [table, column] = origin_[c];
      const std::size_t at = fold_plan_detail::positionOf(tables, table);
      key.reads.emplace_back(at, column);
      auto& [first, end] = key.ranges[at];
      first = std::min<std::size_t>(first, column);
      end = std::max<std::size_t>(end, column + 1);
      key.names.push_back(names_[c]);
    }
  }
  return key;
}

}  // namespace reljoiner

#endif  // RELJOINER_TABLE_FOLD_PLAN_IMPL_H_
