#include "table/join.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace reljoiner {

std::size_t NameChains::slotOf(std::string_view name) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t s = NameHash{}(name)&mask;
  while (slots_[s] != 0 && names_[slots_[s] - 1] != name) s = (s + 1) & mask;
  return s;
}

void NameChains::rehash(std::size_t slots) {
  std::vector<std::uint32_t> old = std::move(slots_);
  slots_.assign(slots, 0);
  for (const std::uint32_t first : old) {
    if (first != 0) slots_[slotOf(names_[first - 1])] = first;
  }
}

void NameChains::reserve(std::size_t columns) {
  names_.reserve(columns);
  before_.reserve(columns);
  // At most half full, as add keeps it.
  std::size_t slots = std::max<std::size_t>(slots_.size(), 16);
  while (slots < columns * 2) slots *= 2;
  if (slots > slots_.size()) rehash(slots);
}

bool NameChains::add(std::string_view name) {
  const std::size_t c = names_.size();
  // Column numbers and one past them are kept in 32 bits.
  if (c + 1 >= kEnd) throw std::length_error("too many columns");
  names_.push_back(name);
  if ((distinct_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
  const std::size_t s = slotOf(name);
  const auto column = static_cast<std::uint32_t>(c);
  if (slots_[s] == 0) {
    before_.push_back(column);
    slots_[s] = column + 1;
    ++distinct_;
    return true;
  }
  // The new column comes after the latest, and is the latest now.
  const std::uint32_t first = slots_[s] - 1;
  before_.push_back(before_[first]);
  before_[first] = column;
  return false;
}

std::size_t NameChains::firstOf(std::string_view name) const {
  if (slots_.empty()) return kNone;
  const std::uint32_t first = slots_[slotOf(name)];
  return first == 0 ? kNone : std::size_t{first} - 1;
}

bool NameChains::columnsOf(std::string_view name, std::vector<std::size_t>& out) const {
  const std::size_t first = firstOf(name);
  if (first == kNone) return false;
  // The ring runs from the latest column back to the first: reversed into
  // column order.
  const std::size_t from = out.size();
  std::size_t c = before_[first];
  for (; c != first; c = before_[c]) out.push_back(c);
  out.push_back(first);
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
  return true;
}

JoinColumns pairColumns(const NameChains& left, std::span<const std::string_view> right) {
  JoinColumns columns;
  // Each shared right column with its name's first left column, in one
  // word: sorted, a group's right columns come together, ascending, and the
  // groups in the order of their first left columns. No map of names: a
  // table of a million shared columns sorts a million words.
  std::vector<std::uint64_t> shared;
  for (std::size_t u = 0; u < right.size(); ++u) {
    const std::size_t first = left.firstOf(right[u]);
    if (first == NameChains::kNone) {
      columns.kept.push_back(u);
      continue;
    }
    if (u > 0xffffffffU) throw std::length_error("too many columns");
    shared.push_back(std::uint64_t{first} << 32 | u);
  }
  std::sort(shared.begin(), shared.end());
  std::vector<std::size_t> group;
  for (std::size_t i = 0; i < shared.size();) {
    const std::uint64_t first = shared[i] >> 32;
    group.clear();
    left.columnsOf(right[shared[i] & 0xffffffffU], group);
    columns.leftGroups.add(group);
    group.clear();
    for (; i < shared.size() && shared[i] >> 32 == first; ++i) {
      group.push_back(shared[i] & 0xffffffffU);
    }
    columns.rightGroups.add(group);
  }
  return columns;
}

JoinColumns::JoinColumns(std::span<const std::string_view> left,
                         std::span<const std::string_view> right) {
  NameChains names;
  names.reserve(left.size());
  for (const std::string_view name : left) names.add(name);
  *this = pairColumns(names, right);
}

}  // namespace reljoiner
