#ifndef RELJOINER_TABLE_KEY_INDEX_BUILD_H_
#define RELJOINER_TABLE_KEY_INDEX_BUILD_H_

// Internal: KeyIndex::Builder, which makes a KeyIndex (key_index.h), included
// at the end of that header. Include it, not this one.
//
// While the index is made, a slot of a key with more than one row holds in
// its ref the number of the key's first row so far, and the rows of the key
// are chained through next_ (see insertRows); finish() lays each such chain
// out as a run and gives the slot its lasting meaning, where the run starts.
// Every other slot already holds its lasting meaning (free, or the handle of
// the key's one row). Only the Builder reads a slot in its making.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/parallel.h"
#include "base/pod_buffer.h"
#include "port/hints.h"
#include "port/memory.h"
#include "table/batch_sizes.h"
#include "table/relation.h"

namespace reljoiner::join_detail {

template <HandleRelation Right, typename Ref>
class KeyIndex<Right, Ref>::Builder {
 public:
  Builder(KeyIndex& index, bool twoThreads)
      : index_(index), right_(index.right_), twoThreads_(twoThreads) {}

  void build() {
    const std::size_t rows = right_.rowCount();
    unsigned bits = 1;
    while (bits < 63 && (std::size_t{1} << bits) < rows + rows / 2) ++bits;  // <= 2/3 full
    index_.shift_ = 64 - bits;
    // A large table is built by two threads, each owning half of the slots
    // (by the top bit of the hash): the probing of a key never leaves its
    // half. Each row is read and hashed once, by one of the threads, and
    // each thread backs and clears the memory it writes first, so that the
    // page faults of a fresh index are taken on both cores.
    index_.slots_.resizeUnbacked(std::size_t{1} << bits);
    // Only rows that share their key with a later row are written here: a
    // table of distinct keys never backs these pages.
    next_.resizeUnbacked(rows);
    nextIsHandle_.resizeUnbacked(rows);
    index_.partMask_ = (std::size_t{1} << bits) - 1;
    if (!twoThreads_ || rows < kParallelRows) {
      // One thread reads, hashes and inserts each row in one pass.
      clearSlots(0);
      insertReading();
    } else {
      hashes_.resizeUnbacked(rows);
      index_.partMask_ >>= 1;
      inParallel([&] { prepare(0, 0, rows / 2); }, [&] { prepare(1, rows / 2, rows); });
      inParallel([&] { insertRows(0); }, [&] { insertRows(1); });
    }
    if (index_.partMask_ + 1 == index_.slots_.size()) {
      finish(0);
    } else {
      inParallel([&] { finish(0); }, [&] { finish(1); });
    }
  }

 private:
  // Lays the rows of each key with more than one row out in one run, so
  // that emitting them reads an array instead of following a chain through
  // the right table. (A key's only row is in its slot from the start.)
  void finish(std::size_t part) {
    if (sharedKeys_[part] == 0) return;
    PodBuffer<Ref>& runs = index_.runs_[part];
    const std::size_t partMask = index_.partMask_;
    const std::size_t base = part == 0 ? 0 : partMask + 1;
    for (std::size_t s = base; s <= base + partMask; ++s) {
      Slot& slot = index_.slots_[s];
      if (slot.isFree() || !slot.hasMore()) continue;
      const auto at = static_cast<Ref>(runs.size());
      Ref r = firstRow(slot);
      for (; !nextIsHandle_[r]; r = next_[r]) {
        runs.push_back(static_cast<Ref>(right_.handle(static_cast<std::size_t>(r))));
      }
      runs.push_back(static_cast<Ref>(right_.handle(static_cast<std::size_t>(r))));
      runs.push_back(next_[r]);
      runs.push_back(kNone);
      slot = Slot::more(slot.tag(), at);
    }
  }

  void clearSlots(std::size_t part) {
    const std::size_t partMask = index_.partMask_;
    Slot* const slots = &index_.slots_[part == 0 ? 0 : partMask + 1];
    port::prefault(slots, (partMask + 1) * sizeof(Slot));
    std::fill(slots, slots + partMask + 1, Slot::free());
  }

  // The hash of a row's key, or 0 for a row whose same-named cells differ,
  // which no left row can agree with.
  std::size_t hashOf(Cells keyCells) const {
    const KeyColumns& key = index_.rightKey_;
    return key.selfConsistent(keyCells) ? key.hash(keyCells) : 0;
  }

  // Clears the part's slots, and hashes the keys of rows [begin, end) into
  // hashes_.
  void prepare(std::size_t part, std::size_t begin, std::size_t end) {
    clearSlots(part);
    if (begin == end) return;
    port::prefault(&hashes_[begin], (end - begin) * sizeof(std::size_t));
    typename Right::Reader reader(right_);
    for (std::size_t i = begin; i < end; ++i) {
      hashes_[i] = hashOf(index_.keyCells(reader, right_.handle(i)));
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
    const std::size_t partMask = index_.partMask_;
    const std::size_t partBase = part == 0 ? 0 : partMask + 1;
    for (std::size_t i = right_.rowCount(); i > 0; --i) {
      const std::size_t hash = hashes_[i - 1];
      if (hash == 0 || (index_.home(hash) & ~partMask) != partBase) continue;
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
      const std::size_t hash = hashOf(index_.keyCells(reader, right_.handle(i - 1)));
      if (hash != 0) batch.add(i - 1, hash);
    }
    batch.flush();
  }

  // Rows on their way into one part: each row's slot is asked for as it is
  // added, and a full batch is inserted.
  class Batch {
   public:
    Batch(Builder& builder, std::size_t part)
        : builder_(builder), part_(part), reader_(builder.right_), stored_(builder.right_) {}
    void add(std::size_t row, std::size_t hash) {
      port::prefetch(&builder_.index_.slots_[builder_.index_.home(hash)]);
      rows_[n_] = row;
      hashes_[n_] = hash;
      if (++n_ == kBatchRows) flush();
    }
    void flush() {
      for (std::size_t k = 0; k < n_; ++k) {
        builder_.insert(rows_[k], hashes_[k], part_, reader_, stored_);
      }
      n_ = 0;
    }

   private:
    Builder& builder_;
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
    KeyIndex& index = index_;
    const KeyColumns& key = index.rightKey_;
    const std::uint32_t tag = tagOf(hash);
    std::size_t s = index.candidate(index.home(hash), tag);
    while (!index.slots_[s].isFree() &&
           !key.equal(index.keyCells(reader, right_.handle(i)), key,
                      index.keyCells(stored, firstHandle(index.slots_[s])))) {
      s = index.candidate(index.after(s), tag);
    }
    Slot& slot = index.slots_[s];
    if (slot.isFree()) {
      slot = Slot::one(tag, static_cast<Ref>(right_.handle(i)));
      return;
    }
    nextIsHandle_[i] = !slot.hasMore();
    next_[i] = nextIsHandle_[i] ? slot.handle() : firstRow(slot);
    if (nextIsHandle_[i]) ++sharedKeys_[part];
    slot = Slot::more(tag, static_cast<Ref>(i));  // i is the key's first row now
  }

  // A slot's ref in the making, for a key of more than one row: the number
  // of its first row so far. REQUIRES: the slot has more than one row.
  static Ref firstRow(const Slot& slot) { return slot.where(); }
  // The handle of the first row so far of the key in a taken slot.
  std::uint64_t firstHandle(const Slot& slot) const {
    return slot.hasMore() ? right_.handle(static_cast<std::size_t>(firstRow(slot))) : slot.handle();
  }

  KeyIndex& index_;
  const Right& right_;
  const bool twoThreads_;
  // Each row's key hash (when two threads build), and for a row that shares
  // its key with a later row, that row's number or handle (see insertRows).
  PodBuffer<std::size_t> hashes_;
  PodBuffer<Ref> next_;
  PodBuffer<bool> nextIsHandle_;
  std::array<std::size_t, 2> sharedKeys_{};  // per part, keys of more than one row
};

}  // namespace reljoiner::join_detail

#endif  // RELJOINER_TABLE_KEY_INDEX_BUILD_H_
