#include "table/join.h"

#include <boost/unordered/unordered_flat_set.hpp>
#include <exception>
#include <functional>
#include <limits>
#include <thread>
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

// Hashes a key cell by cell, never gluing the cells together. The same key
// hashes the same whether read from a table or from the join's records.
class KeyHash {
 public:
  void add(std::string_view cell) {
    h_ ^= std::hash<std::string_view>{}(cell);
    h_ *= 0x9e3779b97f4a7c15ULL;
    h_ ^= h_ >> 29;
  }
  std::size_t value() const { return static_cast<std::size_t>(h_); }

 private:
  std::uint64_t h_ = 0x2545f4914f6cdd1dULL;
};

std::size_t tableKeyHash(const Table& t, const Groups& groups, std::size_t row) {
  KeyHash h;
  for (const auto& cols : groups) h.add(t.cell(row, cols.front()));
  return h.value();
}

bool tableKeysEqual(const Table& a, const Groups& aGroups, std::size_t aRow, const Table& b,
                    const Groups& bGroups, std::size_t bRow) {
  for (std::size_t g = 0; g < aGroups.size(); ++g) {
    if (a.cell(aRow, aGroups[g].front()) != b.cell(bRow, bGroups[g].front())) return false;
  }
  return true;
}

std::size_t cellSize(std::string_view cell) {
  std::size_t size = 1;
  for (std::size_t n = cell.size(); n >= 0x80; n >>= 7) ++size;
  return size + cell.size();
}

char* putCell(char* at, std::string_view cell) {
  std::size_t n = cell.size();
  for (; n >= 0x80; n >>= 7) *at++ = static_cast<char>((n & 0x7f) | 0x80);
  *at++ = static_cast<char>(n);
  cell.copy(at, cell.size());
  return at + cell.size();
}

// A right row's kept cells as stored, or one empty cell when it has none.
std::size_t rowSize(const Table& t, const std::vector<std::size_t>& kept, std::size_t r) {
  if (kept.empty()) return cellSize({});
  std::size_t size = 0;
  for (const std::size_t c : kept) size += cellSize(t.cell(r, c));
  return size;
}

char* putRow(char* at, const Table& t, const std::vector<std::size_t>& kept, std::size_t r) {
  if (kept.empty()) return putCell(at, {});
  for (const std::size_t c : kept) at = putCell(at, t.cell(r, c));
  return at;
}

}  // namespace

// Groups the right rows by key into the join's records and finds a left
// row's group. The set holds group ids only. While the groups are being made
// their keys are read from the right table (through each group's first row);
// afterwards from the records, so the right table is no longer needed.
template <typename Gid>
class NaturalJoin::Index {
 public:
  static constexpr Gid kNoGroup = std::numeric_limits<Gid>::max();

  Index(const NaturalJoin& join, const Table& right, const Groups& rightGroups,
        const std::vector<std::size_t>& kept, PodBuffer<char>& records)
      : join_(join), right_(&right), rightGroups_(&rightGroups), set_(0, Hash{this}, Equal{this}) {
    const std::size_t rows = right.rowCount();
    const auto keySize = [&](std::size_t r) {
      std::size_t size = 0;
      for (const auto& cols : rightGroups) size += cellSize(right.cell(r, cols.front()));
      return size;
    };
    const auto keptSize = [&](std::size_t r) { return rowSize(right, kept, r); };

    // Pass 1: number the keys in order of first appearance, size each group.
    set_.reserve(rows);
    PodBuffer<Gid> groupOfRow;
    PodBuffer<std::uint64_t> cursor;  // first the groups' sizes, then where to write next
    for (std::size_t r = 0; r < rows; ++r) {
      if (!selfConsistent(right, rightGroups, r)) {
        groupOfRow.push_back(kNoGroup);
        continue;
      }
      Gid g = 0;
      const auto it = set_.find(RightRow{r});
      if (it != set_.end()) {
        g = *it;
      } else {
        g = static_cast<Gid>(firstRow_.size());
        firstRow_.push_back(static_cast<Gid>(r));
        cursor.push_back(keySize(r));
        set_.insert(g);
      }
      groupOfRow.push_back(g);
      cursor[g] += keptSize(r);
    }

    // Pass 2: lay the groups out one after another, each its key and then its
    // rows' kept cells in ascending row order.
    std::uint64_t total = 0;
    for (std::size_t g = 0; g < cursor.size(); ++g) {
      const std::uint64_t size = cursor[g];
      cursor[g] = total;
      total += size;
    }
    records.resizeForOverwrite(static_cast<std::size_t>(total));
    char* const base = records.data();
    for (std::size_t g = 0; g < cursor.size(); ++g) {
      char* at = base + cursor[g];
      for (const auto& cols : rightGroups) at = putCell(at, right.cell(firstRow_[g], cols.front()));
      cursor[g] = static_cast<std::uint64_t>(at - base);
    }
    for (std::size_t r = 0; r < rows; ++r) {
      const Gid g = groupOfRow[r];
      if (g == kNoGroup) continue;
      const char* end = putRow(base + cursor[g], right, kept, r);
      cursor[g] = static_cast<std::uint64_t>(end - base);
    }
    groupEnd_ = std::move(cursor);
    records_ = base;
    firstRow_ = PodBuffer<Gid>();
    right_ = nullptr;
    rightGroups_ = nullptr;
  }

  Span find(std::size_t leftRow) const {
    const auto it = set_.find(LeftRow{leftRow});
    if (it == set_.end()) return {};
    const char* at = groupStart(*it);
    for (std::size_t k = 0; k < join_.leftGroups_.size(); ++k) readCell(at);
    return {at, records_ + groupEnd_[*it]};
  }

 private:
  struct LeftRow {
    std::size_t row;
  };
  struct RightRow {
    std::size_t row;
  };

  const char* groupStart(Gid g) const { return records_ + (g == 0 ? 0 : groupEnd_[g - 1]); }

  std::size_t hashOf(Gid g) const {
    if (right_ != nullptr) return tableKeyHash(*right_, *rightGroups_, firstRow_[g]);
    KeyHash h;
    const char* at = groupStart(g);
    for (std::size_t k = 0; k < join_.leftGroups_.size(); ++k) h.add(readCell(at));
    return h.value();
  }
  bool leftEquals(std::size_t leftRow, Gid g) const {
    const char* at = groupStart(g);
    for (const auto& cols : join_.leftGroups_) {
      if (readCell(at) != join_.left_.cell(leftRow, cols.front())) return false;
    }
    return true;
  }
  bool rightEquals(std::size_t rightRow, Gid g) const {
    return tableKeysEqual(*right_, *rightGroups_, rightRow, *right_, *rightGroups_, firstRow_[g]);
  }

  struct Hash {
    using is_transparent = void;
    const Index* index;
    std::size_t operator()(Gid g) const { return index->hashOf(g); }
    std::size_t operator()(LeftRow l) const {
      return tableKeyHash(index->join_.left_, index->join_.leftGroups_, l.row);
    }
    std::size_t operator()(RightRow r) const {
      return tableKeyHash(*index->right_, *index->rightGroups_, r.row);
    }
  };
  struct Equal {
    using is_transparent = void;
    const Index* index;
    // Every group has a key of its own.
    bool operator()(Gid a, Gid b) const { return a == b; }
    bool operator()(LeftRow l, Gid g) const { return index->leftEquals(l.row, g); }
    bool operator()(Gid g, LeftRow l) const { return index->leftEquals(l.row, g); }
    bool operator()(RightRow r, Gid g) const { return index->rightEquals(r.row, g); }
    bool operator()(Gid g, RightRow r) const { return index->rightEquals(r.row, g); }
  };

  const NaturalJoin& join_;
  const Table* right_;                 // while the groups are being made
  const Groups* rightGroups_;          // likewise
  PodBuffer<Gid> firstRow_;            // likewise: each group's first right row
  PodBuffer<std::uint64_t> groupEnd_;  // where each group's bytes end
  const char* records_ = nullptr;
  boost::unordered_flat_set<Gid, Hash, Equal, PrefaultAllocator<Gid>> set_;
};

NaturalJoin::NaturalJoin(const Table& left, const Table& right) : left_(left) {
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
  std::vector<std::size_t> kept;
  for (std::size_t j = 0; j < right.colNum(); ++j) {
    const auto it = groupOfName.find(right.getCols()[j]);
    if (it == groupOfName.end()) {
      kept.push_back(j);
    } else {
      rightByName[it->second].push_back(j);
    }
  }
  Groups rightGroups;
  for (std::size_t g = 0; g < leftByName.size(); ++g) {
    if (rightByName[g].empty()) continue;
    leftGroups_.push_back(std::move(leftByName[g]));
    rightGroups.push_back(std::move(rightByName[g]));
  }
  keptCount_ = kept.size();
  cellsPerRow_ = kept.empty() ? 1 : kept.size();
  names_ = left.getCols();
  for (const std::size_t j : kept) names_.push_back(right.getCols()[j]);

  const std::size_t rows = right.rowCount();
  if (leftGroups_.empty()) {
    // A cross product: every right row's kept cells, in order.
    std::size_t total = 0;
    for (std::size_t r = 0; r < rows; ++r) total += rowSize(right, kept, r);
    records_.resizeForOverwrite(total);
    char* at = records_.data();
    for (std::size_t r = 0; r < rows; ++r) at = putRow(at, right, kept, r);
  } else if (rows < Index<std::uint32_t>::kNoGroup) {
    narrow_ = std::make_unique<Index<std::uint32_t>>(*this, right, rightGroups, kept, records_);
  } else {
    wide_ = std::make_unique<Index<std::uint64_t>>(*this, right, rightGroups, kept, records_);
  }
}

NaturalJoin::~NaturalJoin() = default;

NaturalJoin::Span NaturalJoin::groupOf(std::size_t leftRow) const {
  if (leftGroups_.empty()) return {records_.data(), records_.data() + records_.size()};
  if (!selfConsistent(left_, leftGroups_, leftRow)) return {};
  return narrow_ ? narrow_->find(leftRow) : wide_->find(leftRow);
}

Table joinRows(const Table& left, const NaturalJoin& join) {
  const std::size_t leftCols = left.colNum();
  const std::size_t kept = join.keptCount();
  const auto fill = [&](std::size_t begin, std::size_t end, Table& out) {
    join.forEachMatchIn(begin, end, [&](std::size_t l, NaturalJoin::KeptCells cells) {
      for (std::size_t c = 0; c < leftCols; ++c) out.cells_[c].push_back(left.cells_[c][l]);
      for (std::size_t k = 0; k < kept; ++k) out.cells_[leftCols + k].push_back(cells.next());
      ++out.rowCount_;
    });
  };

  // Probing waits on memory more than it computes, so a large join takes a
  // second thread for the second half of the left rows.
  constexpr std::size_t kParallelRows = 1 << 15;
  const std::size_t rows = left.rowCount();
  Table joined(join.names());
  if (rows < kParallelRows) {
    fill(0, rows, joined);
    return joined;
  }
  const std::size_t mid = rows / 2;
  Table second(join.names());
  std::exception_ptr failure;
  {
    const std::jthread helper([&] {
      try {
        fill(mid, rows, second);
      } catch (...) {
        failure = std::current_exception();
      }
    });
    fill(0, mid, joined);
  }  // joins the helper, also when filling here threw
  if (failure) std::rethrow_exception(failure);
  for (std::size_t c = 0; c < joined.cells_.size(); ++c) {
    Column& from = second.cells_[c];
    for (std::size_t r = 0; r < from.size(); ++r) joined.cells_[c].push_back(from[r]);
    from = Column();  // keeps the peak down while the rest is copied
  }
  joined.rowCount_ += second.rowCount_;
  return joined;
}

Table& Table::Join(const Table& other) {
  const NaturalJoin join(*this, other);
  *this = joinRows(*this, join);
  return *this;
}

}  // namespace reljoiner
