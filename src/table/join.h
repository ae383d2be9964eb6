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
// KeyIndex). A probe thus costs one lookup plus the matches, and visiting the
// left rows in order gives exactly the pairs, in the order, of the plain
// nested loop, at a cost that grows with left rows + right rows + matches:
//
//   NaturalJoin<Right> join(left.getCols(), right);
//   join.forEachMatch(left, 0, left.rowCount(),
//                     [&](std::size_t l, auto leftCells, std::uint64_t h, auto& right) {
//     ... leftCells, then right.readAt(h)[c] for each c in join.kept() ...
//   });
//
// A relation (Table, TextTable, JoinedRows) offers colNum(), rowCount(),
// getCols(), and a Reader made from it whose read(r) returns the cells of row
// r as a span of colNum() string_views (valid until its next read). A left
// relation also offers prefetch(r), a hint that row r is read soon. A right
// relation gives each row a handle, handle(r) < handleLimit(), that finds the
// row without a lookup (a Table's is the row number, a TextTable's the line's
// offset): its Reader has readAt(h); prefetchAt(h) is the hint, and
// touchAt(h) loads the row's first byte outright.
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
#include "table/prefault.h"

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
// Never 0.
std::size_t keyHash(Cells row, const Groups& groups);
bool keysEqual(Cells a, const Groups& aGroups, Cells b, const Groups& bGroups);

// The right rows of each key: a hash table with one slot per distinct key,
// holding 31 bits of the key's hash and either the handle of the key's one row
// or where the handles of its rows (ascending) are laid out in one run.
//
// It is the join's own structure rather than a library map because the probe
// must be pipelined: a lookup is a chain of dependent trips to memory (slot,
// right row), each a cache miss on a large table, and only a structure whose
// steps are exposed lets a batch of lookups issue each step's loads together
// (see NaturalJoin::probe), so that the misses overlap. Slots are found by
// linear probing in a table at most half full, so a lookup reads one or two
// neighbouring slots, seldom more; nothing is ever removed. Holding handles
// rather than row numbers spares every lookup a trip to where the row is.
// Handles and row numbers take 32 bits where they fit.
template <typename Right, typename Ref>
class KeyIndex {
 public:
  static constexpr Ref kNone = std::numeric_limits<Ref>::max();

  struct Slot {
    std::uint32_t tag;  // 31 bits of the key's hash, and kMore
    // The handle of the key's row, or with kMore where its run starts;
    // kNone: the slot is free. (While building: the key's first row.)
    Ref ref;
  };
  // Set in a slot's tag when its key has more than one row.
  static constexpr std::uint32_t kMore = std::uint32_t{1} << 31;

  KeyIndex(const Right& right, const Groups& rightGroups)
      : right_(right), rightGroups_(rightGroups) {
    const std::size_t rows = right.rowCount();
    unsigned bits = 1;
    while (bits < 63 && (std::size_t{1} << bits) < 2 * rows) ++bits;
    shift_ = 64 - bits;
    // A large table is built by two threads, each owning half of the slots
    // (by the top bit of the hash): the probing of a key never leaves its
    // half. Each row is read and hashed once, by one of the threads, and
    // each thread backs and clears the memory it writes first, so that the
    // page faults of a fresh index are taken on both cores.
    slots_.resizeUnbacked(std::size_t{1} << bits);
    next_.resizeUnbacked(rows);
    hashes_.resizeUnbacked(rows);
    partMask_ = (std::size_t{1} << bits) - 1;
    if (rows < kParallelRows) {
      prepare(0, 0, rows);
      insertRows(0);
    } else {
      partMask_ >>= 1;
      inParallel([&] { prepare(0, 0, rows / 2); }, [&] { prepare(1, rows / 2, rows); });
      inParallel([&] { insertRows(0); }, [&] { insertRows(1); });
    }
    if (partMask_ + 1 == slots_.size()) {
      finish(0);
    } else {
      inParallel([&] { finish(0); }, [&] { finish(1); });
    }
    hashes_ = PodBuffer<std::size_t>();
    next_ = PodBuffer<Ref>();
  }

  // Where probing for a key with this hash starts.
  std::size_t home(std::size_t hash) const { return hash >> shift_; }
  static std::uint32_t tagOf(std::size_t hash) { return static_cast<std::uint32_t>(hash) & ~kMore; }
  const Slot* slot(std::size_t s) const { return &slots_[s]; }
  // The handles of the rows of the key in slot s, ascending, then kNone.
  // REQUIRES: the slot's tag has kMore.
  const Ref* run(std::size_t s) const {
    return &runs_[partOf(s)][static_cast<std::size_t>(slots_[s].ref)];
  }
  // The handle of the first row of the key in slot s. REQUIRES: s is taken.
  Ref firstHandle(std::size_t s) const { return slots_[s].tag & kMore ? *run(s) : slots_[s].ref; }

  // The first slot from s on that is free or whose tag matches.
  std::size_t candidate(std::size_t s, std::uint32_t tag) const {
    while (slots_[s].ref != kNone && (slots_[s].tag & ~kMore) != tag) s = after(s);
    return s;
  }
  // The slot of the key `cells` (read through `groups`), looking from slot
  // s on; a free slot when the key is not there. `reader` reads right rows.
  std::size_t find(std::size_t s, std::uint32_t tag, Cells cells, const Groups& groups,
                   typename Right::Reader& reader) const {
    for (s = candidate(s, tag); slots_[s].ref != kNone; s = candidate(after(s), tag)) {
      if (keysEqual(cells, groups, reader.readAt(firstHandle(s)), rightGroups_)) break;
    }
    return s;
  }

 private:
  static constexpr std::size_t kParallelRows = 1 << 15;

  std::size_t partOf(std::size_t s) const { return s > partMask_ ? 1 : 0; }

  // Turns the part's slots from rows into handles, laying the rows of each
  // key with more than one row out in one run, so that emitting them reads an
  // array instead of following a chain through the right table.
  void finish(std::size_t part) {
    PodBuffer<Ref>& runs = runs_[part];
    const std::size_t base = part == 0 ? 0 : partMask_ + 1;
    for (std::size_t s = base; s <= base + partMask_; ++s) {
      Slot& slot = slots_[s];
      if (slot.ref == kNone) continue;
      if (!(slot.tag & kMore)) {
        slot.ref = static_cast<Ref>(right_.handle(static_cast<std::size_t>(slot.ref)));
        continue;
      }
      const auto at = static_cast<Ref>(runs.size());
      for (Ref r = slot.ref; r != kNone; r = next_[r]) {
        runs.push_back(static_cast<Ref>(right_.handle(static_cast<std::size_t>(r))));
      }
      runs.push_back(kNone);
      slot.ref = at;
    }
  }

  std::size_t after(std::size_t s) const { return (s & ~partMask_) | ((s + 1) & partMask_); }

  // Clears the part's slots, and hashes the keys of rows [begin, end) into
  // hashes_; 0 marks a row whose same-named cells differ, which no left row
  // can agree with.
  void prepare(std::size_t part, std::size_t begin, std::size_t end) {
    Slot* const slots = &slots_[part == 0 ? 0 : partMask_ + 1];
    prefault(slots, (partMask_ + 1) * sizeof(Slot));
    std::fill(slots, slots + partMask_ + 1, Slot{0, kNone});
    if (begin == end) return;
    prefault(&next_[begin], (end - begin) * sizeof(Ref));
    prefault(&hashes_[begin], (end - begin) * sizeof(std::size_t));
    typename Right::Reader reader(right_);
    for (std::size_t i = begin; i < end; ++i) {
      const Cells cells = reader.read(i);
      std::size_t hash = 0;
      if (selfConsistent(cells, rightGroups_)) hash = keyHash(cells, rightGroups_);
      hashes_[i] = hash;
    }
  }

  // Inserts the rows whose keys hash into the part, from the last row to the
  // first, so that each row found to share a key becomes its new first row:
  // the chains come out ascending. Rows go in batches whose slots are fetched
  // together before they are inserted one by one. A row is read only when a
  // slot's tag matches its own, to compare the keys.
  void insertRows(std::size_t part) {
    constexpr std::size_t kBatch = 16;
    typename Right::Reader reader(right_);
    typename Right::Reader stored(right_);
    const std::size_t partBase = part == 0 ? 0 : partMask_ + 1;
    std::array<std::size_t, kBatch> rows;
    for (std::size_t last = right_.rowCount(); last > 0;) {
      std::size_t n = 0;
      for (; last > 0 && n < kBatch; --last) {
        const std::size_t hash = hashes_[last - 1];
        if (hash == 0 || (home(hash) & ~partMask_) != partBase) continue;
        __builtin_prefetch(&slots_[home(hash)]);
        rows[n++] = last - 1;
      }
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = rows[k];
        const std::uint32_t tag = tagOf(hashes_[i]);
        std::size_t s = candidate(home(hashes_[i]), tag);
        while (slots_[s].ref != kNone &&
               !keysEqual(reader.read(i), rightGroups_,
                          stored.read(static_cast<std::size_t>(slots_[s].ref)), rightGroups_)) {
          s = candidate(after(s), tag);
        }
        next_[i] = slots_[s].ref;  // kNone for a new key
        slots_[s] = Slot{next_[i] == kNone ? tag : tag | kMore, static_cast<Ref>(i)};
      }
    }
  }

  const Right& right_;
  const Groups& rightGroups_;
  unsigned shift_ = 63;
  std::size_t partMask_ = 0;  // the slot bits that probing may change
  PodBuffer<Slot> slots_;
  std::array<PodBuffer<Ref>, 2> runs_;  // per part, see run()
  // While building: each row's key hash, and the next row with the same key
  // (or kNone).
  PodBuffer<std::size_t> hashes_;
  PodBuffer<Ref> next_;
};

}  // namespace join_detail

template <typename Right>
class NaturalJoin {
 public:
  // `narrowLimit` is for tests: the index takes 64-bit handles and row
  // numbers when they may exceed it (instead of 2^32 - 2).
  NaturalJoin(std::span<const std::string> leftNames, const Right& right,
              std::uint64_t narrowLimit = std::numeric_limits<std::uint32_t>::max() - 1)
      : right_(right), columns_(leftNames, right.getCols()) {
    if (columns_.leftGroups.empty()) return;  // a cross product needs no index
    const std::uint64_t refs = std::max<std::uint64_t>(right.rowCount(), right.handleLimit());
    if (refs <= narrowLimit) {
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
  // emit(l, leftCells, h, rightReader) once for each right row that agrees
  // with it, in ascending right-row order; h is the row's handle, and
  // rightReader.readAt(h) gives its cells, for an emit that needs them.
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
        for (std::size_t r = 0; r < right_.rowCount(); ++r) {
          emit(l, cells, right_.handle(r), rightReader);
        }
      }
    }
  }

 private:
  using Narrow = join_detail::KeyIndex<Right, std::uint32_t>;
  using Wide = join_detail::KeyIndex<Right, std::uint64_t>;

  // Probes the left rows in a software pipeline: each lookup goes through five
  // stages (fetch the left row; read it and fetch its slot; find the
  // candidate slot and fetch its right row, or the run of its rows; fetch the
  // first row of a run; compare the keys and emit the matches), and each step
  // runs every stage on a different batch of rows. Each load is thus asked
  // for a whole step before it is needed, the cache misses of a batch
  // overlap, and the matches are still emitted in left-row order. (The left
  // rows of a later join are joined rows, which lie at random places.)
  template <typename Index, typename Left, typename Emit>
  void probe(const Index& index, const Left& left, typename Right::Reader& rightReader,
             std::size_t begin, std::size_t end, Emit& emit) const {
    using Ref = std::remove_const_t<decltype(Index::kNone)>;
    constexpr std::size_t kBatch = 16;
    constexpr std::size_t kStages = 5;
    constexpr std::size_t kInFlight = kBatch * kStages;
    const join_detail::Groups& leftGroups = columns_.leftGroups;
    // Per row in flight, at (row - begin) % inFlight. Fewer rows than the
    // pipeline holds need fewer readers (which can be large for joined rows).
    const std::size_t inFlight = std::min(kInFlight, end - begin);
    std::vector<typename Left::Reader> leftReaders(inFlight, typename Left::Reader(left));
    std::array<join_detail::Cells, kInFlight> cells;
    std::array<std::size_t, kInFlight> hash;
    std::array<std::size_t, kInFlight> slot;
    std::array<bool, kInFlight> live;  // the row may have matches

    const auto fetchLeft = [&](std::size_t l, std::size_t) { left.prefetch(l); };
    const auto fetchSlot = [&](std::size_t l, std::size_t i) {
      cells[i] = leftReaders[i].read(l);
      live[i] = join_detail::selfConsistent(cells[i], leftGroups);
      if (!live[i]) return;
      hash[i] = join_detail::keyHash(cells[i], leftGroups);
      __builtin_prefetch(index.slot(index.home(hash[i])));
    };
    const auto fetchRow = [&](std::size_t, std::size_t i) {
      if (!live[i]) return;
      slot[i] = index.candidate(index.home(hash[i]), Index::tagOf(hash[i]));
      const auto& candidate = *index.slot(slot[i]);
      live[i] = candidate.ref != Index::kNone;
      if (!live[i]) return;
      if (candidate.tag & Index::kMore) {
        __builtin_prefetch(index.run(slot[i]));
      } else {
        right_.prefetchAt(candidate.ref);
      }
    };
    const auto fetchRunRow = [&](std::size_t, std::size_t i) {
      if (live[i] && (index.slot(slot[i])->tag & Index::kMore)) {
        right_.prefetchAt(*index.run(slot[i]));
      }
    };
    const auto match = [&](std::size_t l, std::size_t i) {
      if (!live[i]) return;
      const std::size_t s =
          index.find(slot[i], Index::tagOf(hash[i]), cells[i], leftGroups, rightReader);
      const auto& found = *index.slot(s);
      if (found.ref == Index::kNone) return;
      if (!(found.tag & Index::kMore)) {
        emit(l, cells[i], static_cast<std::uint64_t>(found.ref), rightReader);
        return;
      }
      // The key's rows lie anywhere in the right table: each is asked for
      // kAhead rows before it is emitted.
      constexpr std::size_t kAhead = 4;
      const Ref* run = index.run(s);
      std::size_t n = 0;
      while (run[n] != Index::kNone) ++n;
      for (std::size_t k = 1; k < std::min(n, kAhead); ++k) right_.prefetchAt(run[k]);
      for (std::size_t k = 0; k < n; ++k) {
        if (k + kAhead < n) right_.prefetchAt(run[k + kAhead]);
        emit(l, cells[i], static_cast<std::uint64_t>(run[k]), rightReader);
      }
    };
    const auto stage = [&](std::size_t batch, const auto& work) {
      const std::size_t from = begin + batch * kBatch;
      const std::size_t to = std::min(from + kBatch, end);
      for (std::size_t l = from; l < to; ++l) work(l, (l - begin) % inFlight);
    };

    const std::size_t batches = (end - begin + kBatch - 1) / kBatch;
    for (std::size_t step = 0; step < batches + kStages - 1; ++step) {
      const auto due = [&](std::size_t k) { return step >= k && step - k < batches; };
      if (due(0)) stage(step, fetchLeft);
      if (due(1)) stage(step - 1, fetchSlot);
      if (due(2)) stage(step - 2, fetchRow);
      if (due(3)) stage(step - 3, fetchRunRow);
      if (due(4)) stage(step - 4, match);
    }
  }

  const Right& right_;
  JoinColumns columns_;
  std::unique_ptr<Narrow> narrow_;
  std::unique_ptr<Wide> wide_;
};

}  // namespace reljoiner

#endif  // RELJOINER_TABLE_JOIN_H_
