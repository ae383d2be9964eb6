#include "table/join.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace reljoiner {

bool NameChains::add(std::string_view name) {
  const std::size_t c = next_.size();
  next_.push_back(kEnd);
  last_.push_back(c);
  const auto [first, isNew] = first_.try_emplace(name, c);
  if (!isNew) {
    next_[last_[first->second]] = c;
    last_[first->second] = c;
  }
  return isNew;
}

bool NameChains::columnsOf(std::string_view name, std::vector<std::size_t>& out) const {
  const auto first = first_.find(name);
  if (first == first_.end()) return false;
  for (std::size_t c = first->second; c != kEnd; c = next_[c]) out.push_back(c);
  return true;
}

JoinColumns pairColumns(const NameChains& left, std::span<const std::string_view> right) {
  JoinColumns columns;
  // The groups found so far, by name: shared names are few, so a right
  // column whose name the left lacks (most of a wide table) costs a look in
  // a small map and one in the left's.
  std::unordered_map<std::string_view, std::size_t, NameHash> groupOfName;
  for (std::size_t u = 0; u < right.size(); ++u) {
    const auto group = groupOfName.find(right[u]);
    if (group != groupOfName.end()) {
      columns.rightGroups[group->second].push_back(u);
      continue;
    }
    std::vector<std::size_t> shared;
    if (!left.columnsOf(right[u], shared)) {
      columns.kept.push_back(u);
      continue;
    }
    groupOfName.emplace(right[u], columns.leftGroups.size());
    columns.leftGroups.push_back(std::move(shared));
    columns.rightGroups.emplace_back(1, u);
  }
  columns.sortGroups();
  return columns;
}

JoinColumns::JoinColumns(std::span<const std::string_view> left,
                         std::span<const std::string_view> right) {
  NameChains names;
  for (const std::string_view name : left) names.add(name);
  *this = pairColumns(names, right);
}

void JoinColumns::sortGroups() {
  std::vector<std::size_t> order(leftGroups.size());
  for (std::size_t g = 0; g < order.size(); ++g) order[g] = g;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return leftGroups[a].front() < leftGroups[b].front();
  });
  join_detail::Groups left;
  join_detail::Groups right;
  for (const std::size_t g : order) {
    left.push_back(std::move(leftGroups[g]));
    right.push_back(std::move(rightGroups[g]));
  }
  leftGroups = std::move(left);
  rightGroups = std::move(right);
}

}  // namespace reljoiner
