#include "table/join.h"

#include <array>
#include <boost/unordered/unordered_flat_set.hpp>
#include <functional>
#include <limits>
#include <unordered_map>
#include <utility>

#include "table/parallel.h"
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
// row's group. The keys are split in two parts by a bit of their hash, each
// with a hash set of its group numbers, so that two threads can build them.
// While the groups are being made their keys are read from the right table
// (through each group's first row); afterwards from the records, so the right
// table is no longer needed.
template <typename Gid>
class NaturalJoin::Index {
 public:
  Index(const NaturalJoin& join, const Table& right, const Groups& rightGroups,
        const std::vector<std::size_t>& kept, PodBuffer<char>& records)
      : join_(join), right_(&right), rightGroups_(&rightGroups) {
    const std::size_t rows = right.rowCount();
    // A small table is not worth a second thread: it gets a single part.
    partCount_ = rows < kParallelRows ? 1 : kParts;
    for (std::size_t p = 0; p < partCount_; ++p) parts_[p] = std::make_unique<Part>(this);
    const auto bothParts = [&](const auto& work) {
      if (partCount_ == 1) {
        work(std::size_t{0});
      } else {
        inParallel([&] { work(std::size_t{0}); }, [&] { work(std::size_t{1}); });
      }
    };

    // Pass 1, a thread a part: number the part's keys in order of first
    // appearance and size each group.
    bothParts([&](std::size_t p) { makeGroups(p, kept); });

    // Pass 2: lay the groups out one after another, part by part, each its
    // key and then its rows' kept cells in ascending row order.
    std::uint64_t total = 0;
    for (std::size_t p = 0; p < partCount_; ++p) {
      Part* part = parts_[p].get();
      part->base = total;
      for (std::size_t g = 0; g < part->groupEnd.size(); ++g) {
        const std::uint64_t size = part->groupEnd[g];
        part->groupEnd[g] = total;
        total += size;
      }
    }
    records.resizeForOverwrite(static_cast<std::size_t>(total));
    records_ = records.data();
    bothParts([&](std::size_t p) { writeGroups(p, kept); });
    right_ = nullptr;
    rightGroups_ = nullptr;
  }

  Span find(std::size_t leftRow) const {
    const std::size_t hash = tableKeyHash(join_.left_, join_.leftGroups_, leftRow);
    const Part& part = *parts_[partOf(hash)];
    const auto it = part.set.find(LeftRow{leftRow, hash});
    if (it == part.set.end()) return {};
    const char* at = groupStart(part, *it);
    for (std::size_t k = 0; k < join_.leftGroups_.size(); ++k) readCell(at);
    return {at, records_ + part.groupEnd[*it]};
  }

 private:
  static constexpr std::size_t kParts = 2;
  static constexpr std::size_t kParallelRows = 1 << 15;

  struct LeftRow {
    std::size_t row;
    std::size_t hash;
  };
  struct RightRow {
    std::size_t row;
    std::size_t hash;
  };
  struct Part;

  struct Hash {
    using is_transparent = void;
    const Index* index;
    const Part* part;
    std::size_t operator()(Gid g) const { return index->hashOf(*part, g); }
    std::size_t operator()(LeftRow l) const { return l.hash; }
    std::size_t operator()(RightRow r) const { return r.hash; }
  };
  struct Equal {
    using is_transparent = void;
    const Index* index;
    const Part* part;
    // Every group has a key of its own.
    bool operator()(Gid a, Gid b) const { return a == b; }
    bool operator()(LeftRow l, Gid g) const { return index->leftEquals(*part, l.row, g); }
    bool operator()(Gid g, LeftRow l) const { return index->leftEquals(*part, l.row, g); }
    bool operator()(RightRow r, Gid g) const { return index->rightEquals(*part, r.row, g); }
    bool operator()(Gid g, RightRow r) const { return index->rightEquals(*part, r.row, g); }
  };

  struct Part {
    explicit Part(const Index* index) : set(0, Hash{index, this}, Equal{index, this}) {}
    boost::unordered_flat_set<Gid, Hash, Equal, PrefaultAllocator<Gid>> set;
    PodBuffer<Gid> firstRow;    // while the groups are being made: each group's first right row
    PodBuffer<Gid> groupOfRow;  // likewise: the group of each of the part's rows, in order
    // Each group's size, then where to write its next bytes, then where its
    // bytes end (offsets into the records).
    PodBuffer<std::uint64_t> groupEnd;
    std::uint64_t base = 0;  // where the part's first group starts
  };

  std::size_t partOf(std::size_t hash) const { return partCount_ == 1 ? 0 : (hash >> 63) & 1; }

  void makeGroups(std::size_t p, const std::vector<std::size_t>& kept) {
    const Table& right = *right_;
    const Groups& groups = *rightGroups_;
    Part& part = *parts_[p];
    const std::size_t rows = right.rowCount();
    part.set.reserve(partCount_ == 1 ? rows : rows / 2 + rows / 16);
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t hash = tableKeyHash(right, groups, r);
      if (partOf(hash) != p || !selfConsistent(right, groups, r)) continue;
      Gid g = 0;
      const auto it = part.set.find(RightRow{r, hash});
      if (it != part.set.end()) {
        g = *it;
      } else {
        g = static_cast<Gid>(part.firstRow.size());
        part.firstRow.push_back(static_cast<Gid>(r));
        std::size_t keySize = 0;
        for (const auto& cols : groups) keySize += cellSize(right.cell(r, cols.front()));
        part.groupEnd.push_back(keySize);
        part.set.insert(g);
      }
      part.groupEnd[g] += rowSize(right, kept, r);
      part.groupOfRow.push_back(g);
    }
  }

  // Whether right row r goes to part p: its key hashes there and its
  // same-named cells agree.
  bool isMine(std::size_t p, std::size_t r) const {
    if (partCount_ > 1 && partOf(tableKeyHash(*right_, *rightGroups_, r)) != p) return false;
    return selfConsistent(*right_, *rightGroups_, r);
  }

  void writeGroups(std::size_t p, const std::vector<std::size_t>& kept) {
    const Table& right = *right_;
    Part& part = *parts_[p];
    char* const base = const_cast<char*>(records_);
    for (std::size_t g = 0; g < part.groupEnd.size(); ++g) {
      char* at = base + part.groupEnd[g];
      for (const auto& cols : *rightGroups_) {
        at = putCell(at, right.cell(part.firstRow[g], cols.front()));
      }
      part.groupEnd[g] = static_cast<std::uint64_t>(at - base);
    }
    std::size_t next = 0;  // into groupOfRow, which holds this part's rows only
    for (std::size_t r = 0; r < right.rowCount(); ++r) {
      if (!isMine(p, r)) continue;
      const Gid g = part.groupOfRow[next++];
      const char* end = putRow(base + part.groupEnd[g], right, kept, r);
      part.groupEnd[g] = static_cast<std::uint64_t>(end - base);
    }
    part.firstRow = PodBuffer<Gid>();
    part.groupOfRow = PodBuffer<Gid>();
  }

  const char* groupStart(const Part& part, Gid g) const {
    return records_ + (g == 0 ? part.base : part.groupEnd[g - 1]);
  }
  std::size_t hashOf(const Part& part, Gid g) const {
    if (right_ != nullptr) return tableKeyHash(*right_, *rightGroups_, part.firstRow[g]);
    KeyHash h;
    const char* at = groupStart(part, g);
    for (std::size_t k = 0; k < join_.leftGroups_.size(); ++k) h.add(readCell(at));
    return h.value();
  }
  bool leftEquals(const Part& part, std::size_t leftRow, Gid g) const {
    const char* at = groupStart(part, g);
    for (const auto& cols : join_.leftGroups_) {
      if (readCell(at) != join_.left_.cell(leftRow, cols.front())) return false;
    }
    return true;
  }
  bool rightEquals(const Part& part, std::size_t rightRow, Gid g) const {
    return tableKeysEqual(*right_, *rightGroups_, rightRow, *right_, *rightGroups_,
                          part.firstRow[g]);
  }

  const NaturalJoin& join_;
  const Table* right_;         // while the groups are being made
  const Groups* rightGroups_;  // likewise
  const char* records_ = nullptr;
  std::size_t partCount_ = 1;
  std::array<std::unique_ptr<Part>, kParts> parts_;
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
  } else if (rows < std::numeric_limits<std::uint32_t>::max()) {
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
  inParallel([&] { fill(0, mid, joined); }, [&] { fill(mid, rows, second); });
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
