#ifndef RELJOINER_TABLE_FOLD_PLAN_IMPL_H_
#define RELJOINER_TABLE_FOLD_PLAN_IMPL_H_

// Internal: the definitions of FoldPlan, included at the end of
// table/fold_plan.h. Include that header, not this one.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/flat_lists.h"
#include "table/join.h"
#include "table/relation.h"

namespace reljoiner {

template <HandleRelation Source>
FoldPlan<Source>::FoldPlan(std::span<const Source> tables) : tables_(tables) {
  // The scaffolding of the pairing (a map of the result's names) is let go
  // of before the levels are planned: with very many tables, it is as large
  // as what is kept.
  const std::vector<std::size_t> lastKeyUse = pairColumns();
  planLevels(lastKeyUse);
}

template <HandleRelation Source>
std::vector<std::size_t> FoldPlan<Source>::pairColumns() {
  // Work out every join's columns up front, by name, each in time linear in
  // the right table's columns: which tables each join keys on decides what
  // the levels before it must hold. The result's columns of one name are
  // chained from the first: almost every name has one.
  const std::span<const Source> tables = tables_;
  constexpr std::size_t kEnd = static_cast<std::size_t>(-1);
  std::unordered_map<std::string_view, std::size_t, join_detail::NameHash> firstOfName;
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
      std::unordered_map<std::string_view, std::size_t, join_detail::NameHash> groupOfName;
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
JoinColumns FoldPlan<Source>::columnsOf(std::size_t j) const {
  JoinColumns columns;
  for (std::size_t g = j == 0 ? 0 : groupsEnd_[j - 1]; g < groupsEnd_[j]; ++g) {
    columns.leftGroups.emplace_back(leftGroups_[g].begin(), leftGroups_[g].end());
    columns.rightGroups.emplace_back(rightGroups_[g].begin(), rightGroups_[g].end());
  }
  columns.kept.assign(kept_[j].begin(), kept_[j].end());
  return columns;
}

template <HandleRelation Source>
typename FoldPlan<Source>::KeyReads FoldPlan<Source>::keyReads(std::size_t j) const {
  // Each left column of a group becomes a narrow column, read from its
  // table and its column there.
  const OffsetView tables = keyTables_[j];
  KeyReads key;
  key.widths.resize(tables.size());
  for (std::size_t g = j == 0 ? 0 : groupsEnd_[j - 1]; g < groupsEnd_[j]; ++g) {
    for (const std::size_t c : leftGroups_[g]) {
      const auto [table, column] = origin_[c];
      const std::size_t at = tables.indexOf(table);
      key.reads.emplace_back(at, column);
      key.widths[at] = std::max(key.widths[at], column + 1);
      key.names.push_back(names_[c]);
    }
  }
  return key;
}

}  // namespace reljoiner

#endif  // RELJOINER_TABLE_FOLD_PLAN_IMPL_H_
