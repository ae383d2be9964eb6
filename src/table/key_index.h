#ifndef RELJOINER_TABLE_KEY_INDEX_H_
#define RELJOINER_TABLE_KEY_INDEX_H_

// Internal to the join (see join.h): KeyIndex, the hash table of the right
// rows' keys (hashed and compared as key_hash.h says).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/parallel.h"
#include "base/pod_buffer.h"
#include "port/hints.h"
#include "port/memory.h"
#include "table/key_hash.h"
#include "table/relation.h"

namespace reljoiner::join_detail {

// The right rows of each key: a hash table with one slot per distinct key,
// holding 31 bits of the key's hash and either the handle of the key's one row
// or where the handles of its rows (ascending) are laid out in one run.
//
// It is the join's own structure rather than a library map because the probe
// must be pipelined: a lookup is a chain of dependent trips to memory (slot,
// right row), each a cache miss on a large table, and only a structure whose
// steps are exposed lets a batch of lookups issue each step's loads together
// (see probe.h), so that the misses overlap. Slots are found by linear
// probing in a table at most two-thirds full, so a lookup reads a few
// neighbouring slots (eight to a cache line), seldom more; nothing is ever
// removed. Fuller would mean longer probes; emptier, a larger table whose
// random reads miss the caches more (at most half full cost 10 % more time
// on 5,000,000 keys, measured). Holding handles
// rather than row numbers spares every lookup a trip to where the row is.
// Handles and row numbers take 32 bits where they fit.
template <HandleRelation Right, typename Ref>
class KeyIndex {
 public:
  static constexpr Ref kNone = std::numeric_limits<Ref>::max();

  struct Slot {
    std::uint32_t tag;  // 31 bits of the key's hash, and kMore
    // The handle of the key's row, or with kMore where its run starts;
    // kNone: the slot is free. (While building, for a key of more than one
    // row: the number of its first row.)
    Ref ref;
  };
  // Set in a slot's tag when its key has more than one row.
  static constexpr std::uint32_t kMore = std::uint32_t{1} << 31;

  // `twoThreads`: a large table may take two threads. REQUIRES: `right`
  // outlives the index and stays unchanged meanwhile; the left keys looked
  // up are hashed with the same secret.
  KeyIndex(const Right& right, const Groups& rightGroups, bool twoThreads = true,
           const HashSecret& secret = processSecret())
      : right_(right), rightKey_(rightGroups, secret) {
    const std::size_t rows = right.rowCount();
    unsigned bits = 1;
    while (bits < 63 && (std::size_t{1} << bits) < rows + rows / 2) ++bits;  // <= 2/3 full
    shift_ = 64 - bits;
    // A large table is built by two threads, each owning half of the slots
    // (by the top bit of the hash): the probing of a key never leaves its
    // half. Each row is read and hashed once, by one of the threads, and
    // each thread backs and clears the memory it writes first, so that the
    // page faults of a fresh index are taken on both cores.
    slots_.resizeUnbacked(std::size_t{1} << bits);
    // Only rows that share their key with a later row are written here: a
    // table of distinct keys never backs these pages.
    next_.resizeUnbacked(rows);
    nextIsHandle_.resizeUnbacked(rows);
    partMask_ = (std::size_t{1} << bits) - 1;
    if (!twoThreads || rows < kParallelRows) {
      // One thread reads, hashes and inserts each row in one pass.
      clearSlots(0);
      insertReading();
    } else {
      hashes_.resizeUnbacked(rows);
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
    nextIsHandle_ = PodBuffer<bool>();
  }

  // Where probing for a key with this hash starts.
  std::size_t home(std::size_t hash) const { return hash >> shift_; }
  static std::uint32_t tagOf(std::size_t hash) { return static_cast<std::uint32_t>(hash) & ~kMore; }
  const Slot* slot(std::size_t s) const { return &slots_[s]; }
  // The handles of the rows of the key in slot s, ascending, then kNone.
  // REQUIRES: the slot's tag has kMore.
  const Ref* run(std::size_t s) const {
    RELJOINER_DCHECK(slots_[s].tag & kMore);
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
  // s on; a free slot when the key is not there. `reader` reads right rows,
  // whole or (`keyOnly`) no further than their key.
  RELJOINER_ALWAYS_INLINE std::size_t find(std::size_t s, std::uint32_t tag, Cells cells,
                                           const KeyColumns& key, typename Right::Reader& reader,
                                           bool keyOnly) const {
    const std::size_t columns = keyOnly ? rightKey_.width() : right_.colNum();
    for (s = candidate(s, tag); slots_[s].ref != kNone; s = candidate(after(s), tag)) {
      if (key.equal(cells, rightKey_, readColumnsAt(reader, firstHandle(s), columns))) break;
    }
    return s;
  }

 private:
  std::size_t partOf(std::size_t s) const { return s > partMask_ ? 1 : 0; }

  // Lays the rows of each key with more than one row out in one run, so
  // that emitting them reads an array instead of following a chain through
  // the right table. (A key's only row is in its slot from the start.)
  void finish(std::size_t part) {
    if (sharedKeys_[part] == 0) return;
    PodBuffer<Ref>& runs = runs_[part];
    const std::size_t base = part == 0 ? 0 : partMask_ + 1;
    for (std::size_t s = base; s <= base + partMask_; ++s) {
      Slot& slot = slots_[s];
      if (slot.ref == kNone || !(slot.tag & kMore)) continue;
      const auto at = static_cast<Ref>(runs.size());
      Ref r = slot.ref;
      for (; !nextIsHandle_[r]; r = next_[r]) {
        runs.push_back(static_cast<Ref>(right_.handle(static_cast<std::size_t>(r))));
      }
      runs.push_back(static_cast<Ref>(right_.handle(static_cast<std::size_t>(r))));
      runs.push_back(next_[r]);
      runs.push_back(kNone);
      slot.ref = at;
    }
  }

  // The cells of the row with handle h, read no further than its key's.
  Cells keyCells(typename Right::Reader& reader, std::uint64_t h) const {
    return readColumnsAt(reader, h, rightKey_.width());
  }

  std::size_t after(std::size_t s) const { return (s & ~partMask_) | ((s + 1) & partMask_); }

  void clearSlots(std::size_t part) {
    Slot* const slots = &slots_[part == 0 ? 0 : partMask_ + 1];
    port::prefault(slots, (partMask_ + 1) * sizeof(Slot));
    std::fill(slots, slots + partMask_ + 1, Slot{0, kNone});
  }

  // The hash of a row's key, or 0 for a row whose same-named cells differ,
  // which no left row can agree with.
  std::size_t hashOf(Cells keyCells) const {
    return rightKey_.selfConsistent(keyCells) ? rightKey_.hash(keyCells) : 0;
  }

  // Clears the part's slots, and hashes the keys of rows [begin, end) into
  // hashes_.
  void prepare(std::size_t part, std::size_t begin, std::size_t end) {
    clearSlots(part);
    if (begin == end) return;
    port::prefault(&hashes_[begin], (end - begin) * sizeof(std::size_t));
    typename Right::Reader reader(right_);
    for (std::size_t i = begin; i < end; ++i) {
      hashes_[i] = hashOf(keyCells(reader, right_.handle(i)));
    }
  }

  // Inserts the rows whose keys hash into the part, from the last row to the
  // first, so that each row found to share a key becomes its new first row:
  // the chains come out ascending. A key's only row goes into its slot as a
  // handle, read here in row order: looking it up later, slot by slot, cost
  // a cache miss a key. Once a key has more rows, its slot holds the first
  // one's number and each row the next one's (next_), but for the row before
  // the last, which holds the last one's handle (nextIsHandle_). Rows go in
  // batches whose slots are fetched together before they are inserted one by
  // one. A row is read only when a slot's tag matches its own, to compare the
  // keys.
  void insertRows(std::size_t part) {
    Batch batch(*this, part);
    const std::size_t partBase = part == 0 ? 0 : partMask_ + 1;
    for (std::size_t i = right_.rowCount(); i > 0; --i) {
      const std::size_t hash = hashes_[i - 1];
      if (hash == 0 || (home(hash) & ~partMask_) != partBase) continue;
      batch.add(i - 1, hash);
    }
    batch.flush();
  }
  // The same on one thread, for the whole table: each row is read and
  // hashed as it is inserted, its hash not kept.
  void insertReading() {
    Batch batch(*this, 0);
    typename Right::Reader reader(right_);
    for (std::size_t i = right_.rowCount(); i > 0; --i) {
      const std::size_t hash = hashOf(keyCells(reader, right_.handle(i - 1)));
      if (hash != 0) batch.add(i - 1, hash);
    }
    batch.flush();
  }

  // Rows on their way into one part: each row's slot is asked for as it is
  // added, and a full batch is inserted.
  class Batch {
   public:
    Batch(KeyIndex& index, std::size_t part)
        : index_(index), part_(part), reader_(index.right_), stored_(index.right_) {}
    void add(std::size_t row, std::size_t hash) {
      port::prefetch(&index_.slots_[index_.home(hash)]);
      rows_[n_] = row;
      hashes_[n_] = hash;
      if (++n_ == kBatchRows) flush();
    }
    void flush() {
      for (std::size_t k = 0; k < n_; ++k) {
        index_.insert(rows_[k], hashes_[k], part_, reader_, stored_);
      }
      n_ = 0;
    }

   private:
    KeyIndex& index_;
    const std::size_t part_;
    typename Right::Reader reader_;  // the row going in, read to compare keys
    typename Right::Reader stored_;  // the row it is compared with
    std::array<std::size_t, kBatchRows> rows_;
    std::array<std::size_t, kBatchRows> hashes_;
    std::size_t n_ = 0;
  };

  // Inserts row i, whose key has this hash, into the part (see insertRows).
  void insert(std::size_t i, std::size_t hash, std::size_t part, typename Right::Reader& reader,
              typename Right::Reader& stored) {
    const std::uint32_t tag = tagOf(hash);
    std::size_t s = candidate(home(hash), tag);
    while (slots_[s].ref != kNone &&
           !rightKey_.equal(keyCells(reader, right_.handle(i)), rightKey_,
                            keyCells(stored, firstHandleWhileBuilding(s)))) {
      s = candidate(after(s), tag);
    }
    Slot& slot = slots_[s];
    if (slot.ref == kNone) {
      slot = Slot{tag, static_cast<Ref>(right_.handle(i))};
      return;
    }
    next_[i] = slot.ref;
    nextIsHandle_[i] = !(slot.tag & kMore);
    if (nextIsHandle_[i]) ++sharedKeys_[part];
    slot = Slot{tag | kMore, static_cast<Ref>(i)};
  }

  // While building: the handle of the first row of the key in slot s.
  std::uint64_t firstHandleWhileBuilding(std::size_t s) const {
    const Slot& slot = slots_[s];
    return slot.tag & kMore ? right_.handle(static_cast<std::size_t>(slot.ref)) : slot.ref;
  }

  const Right& right_;
  const KeyColumns rightKey_;
  unsigned shift_ = 63;
  std::size_t partMask_ = 0;  // the slot bits that probing may change
  PodBuffer<Slot> slots_;
  std::array<PodBuffer<Ref>, 2> runs_;  // per part, see run()
  // While building: each row's key hash (when two threads build), and for a
  // row that shares its key with a later row, that row's number or handle
  // (see insertRows).
  PodBuffer<std::size_t> hashes_;
  PodBuffer<Ref> next_;
  PodBuffer<bool> nextIsHandle_;
  std::array<std::size_t, 2> sharedKeys_{};  // per part, keys of more than one row
};

}  // namespace reljoiner::join_detail

#endif  // RELJOINER_TABLE_KEY_INDEX_H_
