#include "table/join.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "table/table.h"

namespace reljoiner {

JoinColumns::JoinColumns(std::span<const std::string_view> left,
                         std::span<const std::string_view> right) {
  // Group the columns by name in one pass over each side, so that even tables
  // with very many columns pair in linear time.
  std::unordered_map<std::string_view, std::size_t, join_detail::NameHash> groupOfName;
  join_detail::Groups leftByName;
  join_detail::Groups rightByName;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const auto [it, inserted] = groupOfName.try_emplace(left[i], leftByName.size());
    if (inserted) leftByName.emplace_back();
    leftByName[it->second].push_back(i);
  }
  rightByName.resize(leftByName.size());
  for (std::size_t j = 0; j < right.size(); ++j) {
    const auto it = groupOfName.find(right[j]);
    if (it == groupOfName.end()) {
      kept.push_back(j);
    } else {
      rightByName[it->second].push_back(j);
    }
  }
  for (std::size_t g = 0; g < leftByName.size(); ++g) {
    if (rightByName[g].empty()) continue;
    leftGroups.push_back(std::move(leftByName[g]));
    rightGroups.push_back(std::move(rightByName[g]));
  }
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

Table& Table::Join(const Table& other) {
  const NaturalJoin<Table> join(getCols(), other);
  std::vector<std::string> names = getCols();
  for (std::string& name : join.keptNames()) names.push_back(std::move(name));
  Table joined(std::move(names));
  std::vector<std::string_view> row(joined.colNum());
  join.forEachMatch(*this, 0, rowCount(),
                    [&](std::size_t, Cells leftCells, std::uint64_t h, auto& right) {
                      std::size_t c = 0;
                      for (const std::string_view cell : leftCells) row[c++] = cell;
                      const auto rightCells = right.readAt(h);
                      for (const std::size_t k : join.kept()) row[c++] = rightCells[k];
                      joined.insertRow(row);
                    });
  *this = std::move(joined);
  return *this;
}

}  // namespace reljoiner
