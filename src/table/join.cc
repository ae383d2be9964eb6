#include "table/join.h"

#include <boost/unordered/unordered_flat_map.hpp>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>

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

// Maps a key, named by the first right row that carries it, to the head of
// that key's chain of right rows. Left rows look it up without building a key.
class NaturalJoin::Index {
 public:
  struct LeftRow {
    std::size_t row;
  };

  explicit Index(const NaturalJoin& join) : map_(0, Hash{&join}, Equal{&join}) {}

  // Returns the head stored for the key of right row `r`, inserting `r` as
  // head when the key is new.
  std::size_t* headFor(std::size_t r) {
    auto [it, inserted] = map_.try_emplace(r, kNone);
    return &it->second;
  }
  std::size_t find(std::size_t leftRow) const {
    const auto it = map_.find(LeftRow{leftRow});
    return it == map_.end() ? kNone : it->second;
  }
  void reserve(std::size_t n) { map_.reserve(n); }

 private:
  struct Hash {
    using is_transparent = void;
    const NaturalJoin* join;
    // Not noexcept, so the map keeps each node's hash instead of recomputing it.
    std::size_t operator()(std::size_t rightRow) const {
      return keyHash(join->right_, join->rightGroups_, rightRow);
    }
    std::size_t operator()(LeftRow l) const {
      return keyHash(join->left_, join->leftGroups_, l.row);
    }
  };
  struct Equal {
    using is_transparent = void;
    const NaturalJoin* join;
    bool operator()(std::size_t a, std::size_t b) const {
      return keysEqual(join->right_, join->rightGroups_, a, join->right_, join->rightGroups_, b);
    }
    bool operator()(LeftRow l, std::size_t r) const {
      return keysEqual(join->left_, join->leftGroups_, l.row, join->right_, join->rightGroups_, r);
    }
    bool operator()(std::size_t r, LeftRow l) const { return (*this)(l, r); }
  };

  boost::unordered_flat_map<std::size_t, std::size_t, Hash, Equal> map_;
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

  const std::size_t rows = right.rowCount();
  next_.assign(rows, kNone);
  if (leftGroups_.empty()) {
    for (std::size_t r = 0; r + 1 < rows; ++r) next_[r] = r + 1;
    return;
  }
  index_ = std::make_unique<Index>(*this);
  index_->reserve(rows);
  // Walking the right rows backwards and pushing each on the front of its
  // key's chain leaves every chain in ascending order.
  for (std::size_t r = rows; r-- > 0;) {
    if (!selfConsistent(right, rightGroups_, r)) continue;
    std::size_t* head = index_->headFor(r);
    next_[r] = *head;
    *head = r;
  }
}

NaturalJoin::~NaturalJoin() = default;

std::vector<std::string> NaturalJoin::names() const {
  std::vector<std::string> names = left_.getCols();
  for (const std::size_t j : keptRight_) names.push_back(right_.getCols()[j]);
  return names;
}

std::size_t NaturalJoin::firstMatch(std::size_t leftRow) const {
  if (!index_) return right_.rowCount() == 0 ? kNone : 0;
  if (!selfConsistent(left_, leftGroups_, leftRow)) return kNone;
  return index_->find(leftRow);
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
