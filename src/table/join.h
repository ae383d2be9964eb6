#ifndef RELJOINER_TABLE_JOIN_H_
#define RELJOINER_TABLE_JOIN_H_

// NaturalJoin: lines two relations up for their natural join and finds, for
// each left row, the right rows it agrees with.
//
// Result columns: every left column in order, then each right column whose
// name does not occur among the left columns ("kept" columns), in order. A
// shared name thus appears at its left position(s) only.
//
// Agreement: a left row and a right row agree when every left column and every
// right column that carry the same name hold equal cells (byte for byte). With
// no shared names every two rows agree: the cross product. A name repeated
// inside one table is held to the same rule, so a row whose own same-named
// cells differ agrees with nothing.
//
// How: a hash table maps each key (a row's shared cells, hashed cell by cell
// and compared cell by cell, never glued together) to the first right row that
// has it, and the rows with the same key are chained in ascending order (see
// KeyIndex). A probe thus costs one lookup plus the matches, and visiting the left rows in
// order gives exactly the pairs, in the order, of the plain nested loop, at a
// cost that grows with left rows + right rows + matches:
//
//   NaturalJoin join(left.getCols(), right);
//   join.forEachMatch(left, 0, left.rowCount(),
//                     [&](std::size_t l, auto leftCells, std::size_t r, auto& right) {
//     ... leftCells, then right.read(r)[c] for each c in join.kept() ...
//   });
//
// A relation (Table, TextTable, JoinedRows) offers colNum(), rowCount(),
// getCols(), and a Reader made from it whose read(r) returns the cells of row
// r as a span of colNum() string_views (valid until its next read). A right
// relation also offers prefetch(r, step): step 0 asks for what locates row r,
// step 1 (issued later) for the row itself; both are hints.
//
// REQUIRES: `right` outlives the NaturalJoin and stays unchanged meanwhile.
// Thread safety: forEachMatch may be called from several threads at once.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "table/parallel.h"
#include "table/pod_buffer.h"

namespace reljoiner {

// Which columns of two relations a natural join pairs, and what it yields.
struct JoinColumns {
  JoinColumns(std::span<const std::string> left, std::span<const std::string> right);

  // One entry per shared name, in left column order: every column that bears
  // it, on the left and on the right. A row's key is the cell of the first
  // column of each entry; its other same-named cells must equal it.
  std::vector<std::vector<std::size_t>> leftGroups;
  std::vector<std::vector<std::size_t>> rightGroups;
  std::vector<std::size_t> kept;   // right columns whose names the left lacks
  std::vector<std::string> names;  // the result's
};

namespace join_detail {

using Groups = std::vector<std::vector<std::size_t>>;
using Cells = std::span<const std::string_view>;

// True when the row's cells agree inside every group of same-named columns.
bool selfConsistent(Cells row, const Groups& groups);
std::size_t keyHash(Cells row, const Groups& groups);
bool keysEqual(Cells a, const Groups& aGroups, Cells b, const Groups& bGroups);

// The right rows of each key: a hash table of the distinct keys ("groups"),
// each with its first row, and the rows of a key chained in ascending order.
//
// It is the join's own structure rather than a library map because the probe
// must be pipelined: a lookup is a chain of dependent trips to memory (bucket,
// group, right row), each a cache miss on a large table, and only a structure
// whose steps are exposed lets a batch of probes issue each step's loads
// together (see NaturalJoin::probe), so that the misses overlap.
//
// Layout: a power-of-two array of buckets, each the first of a list of
// groups; a group holds 32 bits of its key's hash (the bucket takes the high
// bits), the next group of its bucket and its key's first row. Row numbers
// take 32 bits where they fit.
template <typename Right, typename Row>
class KeyIndex {
 public:
  static constexpr Row kNone = std::numeric_limits<Row>::max();

  struct Group {
    std::uint32_t tag;
    Row next;   // the next group in the bucket, or kNone
    Row first;  // the key's first row
  };

  KeyIndex(const Right& right, const Groups& rightGroups)
      : right_(right), rightGroups_(rightGroups) {
    const std::size_t rows = right.rowCount();
    unsigned bits = 1;
    while (bits < 63 && (std::size_t{1} << bits) < rows) ++bits;
    shift_ = 64 - bits;
    buckets_.append(std::size_t{1} << bits, kNone);
    next_.resizeForOverwrite(rows);
    // A large table is built by two threads, each owning half of the
    // buckets (by the top bit of the hash) and the groups in them.
    partCount_ = rows < kParallelRows ? 1 : 2;
    if (partCount_ == 1) {
      build(0);
    } else {
      inParallel([&] { build(0); }, [&] { build(1); });
    }
  }

  std::size_t bucketOf(std::size_t hash) const { return hash >> shift_; }
  static std::uint32_t tagOf(std::size_t hash) { return static_cast<std::uint32_t>(hash); }
  const Row* bucket(std::size_t b) const { return &buckets_[b]; }
  // Groups are numbered per part; a bucket's groups are in its part.
  const Group& group(std::size_t b, Row g) const { return groups_[partOf(b)][g]; }
  const Row* next(Row r) const { return &next_[r]; }

  // The group of the key `cells` (read through `groups`) in bucket b, starting
  // the search at group g; kNone when there is none. `reader` reads right rows.
  Row find(std::size_t b, Row g, std::uint32_t tag, Cells cells, const Groups& groups,
           typename Right::Reader& reader) const {
    for (; g != kNone; g = group(b, g).next) {
      const Group& candidate = group(b, g);
      if (candidate.tag == tag &&
          keysEqual(cells, groups, reader.read(candidate.first), rightGroups_)) {
        return g;
      }
    }
    return kNone;
  }

 private:
  static constexpr std::size_t kParallelRows = 1 << 15;

  std::size_t partOf(std::size_t b) const { return partCount_ == 1 ? 0 : b >> (63 - shift_); }

  // Visits the rows from the last to the first, so that each row found to
  // share a key becomes its new first row: the chains come out ascending.
  // Rows go in batches whose bucket and group loads are issued together (as
  // in NaturalJoin::probe) before they are inserted one by one.
  void build(std::size_t part) {
    constexpr std::size_t kBatch = 16;
    std::vector<typename Right::Reader> readers(kBatch, typename Right::Reader(right_));
    typename Right::Reader stored(right_);
    std::array<Cells, kBatch> cells;
    std::array<std::size_t, kBatch> hash;
    std::array<bool, kBatch> mine;
    PodBuffer<Group>& groups = groups_[part];
    for (std::size_t last = right_.rowCount(); last > 0;) {
      const std::size_t n = std::min(kBatch, last);
      last -= n;
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = last + n - 1 - k;
        cells[k] = readers[k].read(i);
        mine[k] = selfConsistent(cells[k], rightGroups_);
        if (!mine[k]) continue;
        hash[k] = keyHash(cells[k], rightGroups_);
        mine[k] = partOf(bucketOf(hash[k])) == part;
        if (mine[k]) __builtin_prefetch(&buckets_[bucketOf(hash[k])]);
      }
      for (std::size_t k = 0; k < n; ++k) {
        if (!mine[k]) continue;
        const Row g = buckets_[bucketOf(hash[k])];
        if (g != kNone) __builtin_prefetch(&groups[g]);
      }
      for (std::size_t k = 0; k < n; ++k) {
        if (!mine[k]) continue;
        const std::size_t i = last + n - 1 - k;
        const auto r = static_cast<Row>(i);
        const std::size_t b = bucketOf(hash[k]);
        const Row g = find(b, buckets_[b], tagOf(hash[k]), cells[k], rightGroups_, stored);
        if (g != kNone) {
          next_[i] = groups[g].first;
          groups[g].first = r;
        } else {
          next_[i] = kNone;
          groups.push_back(Group{tagOf(hash[k]), buckets_[b], r});
          buckets_[b] = static_cast<Row>(groups.size() - 1);
        }
      }
    }
  }

  const Right& right_;
  const Groups& rightGroups_;
  unsigned shift_ = 63;
  std::size_t partCount_ = 1;
  PodBuffer<Row> buckets_;  // the first group of each bucket, or kNone
  std::array<PodBuffer<Group>, 2> groups_;
  PodBuffer<Row> next_;  // the next row with the same key, or kNone
};

}  // namespace join_detail

template <typename Right>
class NaturalJoin {
 public:
  NaturalJoin(std::span<const std::string> leftNames, const Right& right)
      : right_(right), columns_(leftNames, right.getCols()) {
    if (columns_.leftGroups.empty()) return;  // a cross product needs no index
    if (right.rowCount() < std::numeric_limits<std::uint32_t>::max()) {
      narrow_ = std::make_unique<Narrow>(right, columns_.rightGroups);
    } else {
      wide_ = std::make_unique<Wide>(right, columns_.rightGroups);
    }
  }

  // The result's column names.
  const std::vector<std::string>& names() const { return columns_.names; }
  // The right columns the result keeps, in order.
  const std::vector<std::size_t>& kept() const { return columns_.kept; }

  // For each left row l in [begin, end), in order, calls
  // emit(l, leftCells, r, rightReader) once for each right row r that agrees
  // with it, in ascending order of r. rightReader.read(r) gives the right
  // row's cells, for an emit that needs them.
  template <typename Left, typename Emit>
  void forEachMatch(const Left& left, std::size_t begin, std::size_t end, Emit&& emit) const {
    typename Right::Reader rightReader(right_);
    if (narrow_) {
      probe(*narrow_, left, rightReader, begin, end, emit);
    } else if (wide_) {
      probe(*wide_, left, rightReader, begin, end, emit);
    } else {
      typename Left::Reader leftReader(left);
      for (std::size_t l = begin; l < end; ++l) {
        const join_detail::Cells cells = leftReader.read(l);
        for (std::size_t r = 0; r < right_.rowCount(); ++r) emit(l, cells, r, rightReader);
      }
    }
  }

 private:
  using Narrow = join_detail::KeyIndex<Right, std::uint32_t>;
  using Wide = join_detail::KeyIndex<Right, std::uint64_t>;

  // Probes a batch of left rows at a time in stages, each stage issuing the
  // loads the next one needs for every row of the batch (bucket, group, the
  // right row's place, the right row), so that their cache misses overlap
  // instead of following one another. Matches are then emitted in order.
  template <typename Index, typename Left, typename Emit>
  void probe(const Index& index, const Left& left, typename Right::Reader& rightReader,
             std::size_t begin, std::size_t end, Emit& emit) const {
    using Row = std::remove_const_t<decltype(Index::kNone)>;
    constexpr std::size_t kBatch = 16;
    const join_detail::Groups& leftGroups = columns_.leftGroups;
    std::vector<typename Left::Reader> leftReaders(kBatch, typename Left::Reader(left));
    std::array<join_detail::Cells, kBatch> cells;
    std::array<std::size_t, kBatch> hash;
    std::array<bool, kBatch> live;  // the row's same-named cells agree
    std::array<Row, kBatch> group;  // its bucket's first group, then the candidate
    for (std::size_t first = begin; first < end; first += kBatch) {
      const std::size_t n = std::min(kBatch, end - first);
      for (std::size_t i = 0; i < n; ++i) {
        cells[i] = leftReaders[i].read(first + i);
        live[i] = join_detail::selfConsistent(cells[i], leftGroups);
        if (!live[i]) continue;
        hash[i] = join_detail::keyHash(cells[i], leftGroups);
        __builtin_prefetch(index.bucket(index.bucketOf(hash[i])));
      }
      for (std::size_t i = 0; i < n; ++i) {
        group[i] = Index::kNone;
        if (!live[i]) continue;
        const std::size_t b = index.bucketOf(hash[i]);
        group[i] = *index.bucket(b);
        if (group[i] != Index::kNone) __builtin_prefetch(&index.group(b, group[i]));
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (group[i] == Index::kNone) continue;
        right_.prefetch(index.group(index.bucketOf(hash[i]), group[i]).first, 0);
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (group[i] == Index::kNone) continue;
        const Row r = index.group(index.bucketOf(hash[i]), group[i]).first;
        right_.prefetch(r, 1);
        __builtin_prefetch(index.next(r));
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (group[i] == Index::kNone) continue;
        const std::size_t b = index.bucketOf(hash[i]);
        const Row g =
            index.find(b, group[i], Index::tagOf(hash[i]), cells[i], leftGroups, rightReader);
        if (g == Index::kNone) continue;
        for (Row r = index.group(b, g).first; r != Index::kNone; r = *index.next(r)) {
          emit(first + i, cells[i], static_cast<std::size_t>(r), rightReader);
        }
      }
    }
  }

  const Right& right_;
  JoinColumns columns_;
  std::unique_ptr<Narrow> narrow_;
  std::unique_ptr<Wide> wide_;
};

}  // namespace reljoiner

#endif  // RELJOINER_TABLE_JOIN_H_
