#include "table/join.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace reljoiner {

std::size_t NameChains::slotOf(std::string_view name) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t s = NameHash{}(name)&mask;
  while (slots_[s] != 0 && names_[slots_[s] - 1] != name) s = (s + 1) & mask;
  return s;
}

void NameChains::grow() {
  std::vector<std::uint32_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, 0);
  for (const std::uint32_t latest : old) {
    if (latest != 0) slots_[slotOf(names_[latest - 1])] = latest;
  }
}

bool NameChains::add(std::string_view name) {
  const std::size_t c = names_.size();
  // Column numbers and one past them are kept in 32 bits.
  if (c + 1 >= kEnd) throw std::length_error("too many columns");
  names_.push_back(name);
  if ((distinct_ + 1) * 2 > slots_.size()) grow();
  const std::size_t s = slotOf(name);
  const bool isNew = slots_[s] == 0;
  before_.push_back(isNew ? kEnd : slots_[s] - 1);
  slots_[s] = static_cast<std::uint32_t>(c + 1);
  distinct_ += isNew ? 1 : 0;
  return isNew;
}

bool NameChains::columnsOf(std::string_view name, std::vector<std::size_t>& out) const {
  if (slots_.empty()) return false;
  const std::uint32_t latest = slots_[slotOf(name)];
  if (latest == 0) return false;
  // The chain runs from the latest column back: reversed into column order.
  const std::size_t from = out.size();
  for (std::uint32_t c = latest - 1; c != kEnd; c = before_[c]) out.push_back(c);
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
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
