#include "table/join.h"

#include <boost/unordered/unordered_flat_map.hpp>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "table/prefault.h"

namespace reljoiner {
namespace {

using Groups = std::vector<std::vector<std::size_t>>;

// True when the row's cells agree inside every group of same-named columns.
bool selfConsistent(const Table& t, const Groups& groups, std::size_t row) {
  for (const auto& cols : groups) {
    const std::string_view first = t.cell(row, cols.front());
    for (std::size_t i = 1; i < cols.size(); ++i) {
      if (t.cell(row, cols[i]) != first) return false;
    }
  }
  return true;
}

// The key's cells are hashed one by one and mixed, never glued together.
std::size_t keyHash(const Table& t, const Groups& groups, std::size_t row) {
  std::size_t h = 0;
  for (const auto& cols : groups) {
    const std::size_t cellHash = std::hash<std::string_view>{}(t.cell(row, cols.front()));
    h ^= cellHash + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

bool keysEqual(const Table& a, const Groups& aGroups, std::size_t aRow, const Table& b,
               const Groups& bGroups, std::size_t bRow) {
  for (std::size_t g = 0; g < aGroups.size(); ++g) {
    if (a.cell(aRow, aGroups[g].front()) != b.cell(bRow, bGroups[g].front())) return false;
  }
  return true;
}

}  // namespace

// Maps each key to the first right row that carries it and chains the right
// rows of one key in ascending order. The map holds row numbers only; the
// key's cells are read from the tables, so left rows look it up without
// building a key.
template <typename Row>
class NaturalJoin::Index {
 public:
  static constexpr Row kEnd = static_cast<Row>(-1);

  explicit Index(const NaturalJoin& join)
      : map_(0, Hash{&join}, Equal{&join}), next_(join.right_.rowCount(), kEnd) {
    const Table& right = join.right_;
    const std::size_t rows = right.rowCount();
    map_.reserve(rows);
    // The map keeps each key's first row and, as its value, the last row so
    // far, to which the next row of that key is chained.
    for (std::size_t r = 0; r < rows; ++r) {
      if (!selfConsistent(right, join.rightGroups_, r)) continue;
      const auto row = static_cast<Row>(r);
      const auto [it, inserted] = map_.try_emplace(row, row);
      if (!inserted) {
        next_[it->second] = row;
        it->second = row;
      }
    }
  }

  std::size_t first(std::size_t leftRow) const {
    const auto it = map_.find(LeftRow{leftRow});
    return it == map_.end() ? kNone : it->first;
  }
  std::size_t next(std::size_t rightRow) const {
    const Row r = next_[rightRow];
    return r == kEnd ? kNone : r;
  }

 private:
  struct LeftRow {
    std::size_t row;
  };
  struct Hash {
    using is_transparent = void;
    const NaturalJoin* join;
    std::size_t operator()(Row rightRow) const {
      return keyHash(join->right_, join->rightGroups_, rightRow);
    }
    std::size_t operator()(LeftRow l) const {
      return keyHash(join->left_, join->leftGroups_, l.row);
    }
  };
  struct Equal {
    using is_transparent = void;
    const NaturalJoin* join;
    bool operator()(Row a, Row b) const {
      return keysEqual(join->right_, join->rightGroups_, a, join->right_, join->rightGroups_, b);
    }
    bool operator()(LeftRow l, Row r) const {
      return keysEqual(join->left_, join->leftGroups_, l.row, join->right_, join->rightGroups_, r);
    }
    bool operator()(Row r, LeftRow l) const { return (*this)(l, r); }
  };

  boost::unordered_flat_map<Row, Row, Hash, Equal, PrefaultAllocator<std::pair<const Row, Row>>>
      map_;
  std::vector<Row, PrefaultAllocator<Row>> next_;
};

NaturalJoin::NaturalJoin(const Table& left, const Table& right) : left_(left), right_(right) {
  // Group the columns by name in one pass over each side, so that even tables
  // with very many columns pair in linear time.
  std::unordered_map<std::string_view, std::size_t> groupOfName;
  Groups leftByName;
  Groups rightByName;
  for (std::size_t i = 0; i < left.colNum(); ++i) {
    const auto [it, inserted] = groupOfName.try_emplace(left.getCols()[i], leftByName.size());
    if (inserted) leftByName.emplace_back();
    leftByName[it->second].push_back(i);
  }
  rightByName.resize(leftByName.size());
  for (std::size_t j = 0; j < right.colNum(); ++j) {
    const auto it = groupOfName.find(right.getCols()[j]);
    if (it == groupOfName.end()) {
      keptRight_.push_back(j);
    } else {
      rightByName[it->second].push_back(j);
    }
  }
  for (std::size_t g = 0; g < leftByName.size(); ++g) {
    if (rightByName[g].empty()) continue;
    leftGroups_.push_back(std::move(leftByName[g]));
    rightGroups_.push_back(std::move(rightByName[g]));
  }
  if (leftGroups_.empty()) return;  // a cross product needs no index
  if (right.rowCount() < Index<std::uint32_t>::kEnd) {
    narrow_ = std::make_unique<Index<std::uint32_t>>(*this);
  } else {
    wide_ = std::make_unique<Index<std::uint64_t>>(*this);
  }
}

NaturalJoin::~NaturalJoin() = default;

std::vector<std::string> NaturalJoin::names() const {
  std::vector<std::string> names = left_.getCols();
  for (const std::size_t j : keptRight_) names.push_back(right_.getCols()[j]);
  return names;
}

std::size_t NaturalJoin::firstMatch(std::size_t leftRow) const {
  if (leftGroups_.empty()) return right_.rowCount() == 0 ? kNone : 0;
  if (!selfConsistent(left_, leftGroups_, leftRow)) return kNone;
  return narrow_ ? narrow_->first(leftRow) : wide_->first(leftRow);
}

std::size_t NaturalJoin::nextMatch(std::size_t rightRow) const {
  if (leftGroups_.empty()) return rightRow + 1 < right_.rowCount() ? rightRow + 1 : kNone;
  return narrow_ ? narrow_->next(rightRow) : wide_->next(rightRow);
}

Table& Table::Join(const Table& other) {
  const NaturalJoin join(*this, other);
  Table joined(join.names());
  const std::size_t leftCols = colNum();
  const auto kept = join.keptRight();
  for (std::size_t l = 0; l < rowCount_; ++l) {
    for (auto r = join.firstMatch(l); r != NaturalJoin::kNone; r = join.nextMatch(r)) {
      for (std::size_t c = 0; c < leftCols; ++c) joined.cells_[c].push_back(cells_[c][l]);
      for (std::size_t k = 0; k < kept.size(); ++k) {
        joined.cells_[leftCols + k].push_back(other.cells_[kept[k]][r]);
      }
      ++joined.rowCount_;
    }
  }
  *this = std::move(joined);
  return *this;
}

}  // namespace reljoiner
