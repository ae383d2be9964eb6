#ifndef RELJOINER_TABLE_PROBE_H_
#define RELJOINER_TABLE_PROBE_H_

// Internal to the join (see join.h): the pipelined lookup of left rows in a
// KeyIndex.
//
// A lookup is a chain of dependent trips to memory (the left row, its slot,
// the right row or run of rows), each a cache miss on a large table. Each
// lookup therefore goes through five stages, and each step of the pipeline
// runs every stage on a different batch of rows:
//
//   step:      0      1      2      3      4      5    ...
//   batch 0:   left   slot   row    run    match
//   batch 1:          left   slot   row    run    match
//   batch 2:                 left   slot   row    run  ...
//
// Every stage asks for the memory the next one needs, a whole step before it
// is needed; the misses of a batch overlap, and matches still come out in
// left-row order.
//
// A row in flight holds only its key: its key cells are copied out (they are
// views of the input) when it is hashed, and a row is read whole only once
// it has a match, by a reader of its own. So the probe holds two readers'
// rows whatever the tables' width, and a row that matches nothing costs its
// key, not its width.
//
// A key of many columns (KeyColumns::many) is looked up a row at a time
// instead, its cells not copied: such a key costs a row as much as the
// misses the pipeline hides, and copying it would cost its width for a row
// that holds a few of its cells.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "port/hints.h"
#include "table/batch_sizes.h"
#include "table/key_index.h"
#include "table/relation.h"

namespace reljoiner::join_detail {

template <typename Index, Relation Left, HandleRelation Right, typename Emit>
class Probe {
 public:
  // `keyOnly`: the emit reads nothing of the right rows, so that they are
  // read no further than their key. REQUIRES: every argument outlives the
  // Probe.
  Probe(const Index& index, const Left& left, const Right& right, const KeyColumns& leftKey,
        typename Right::Reader& rightReader, Emit& emit, bool keyOnly)
      : index_(index),
        left_(left),
        right_(right),
        leftKey_(leftKey),
        copiedKey_(leftKey.many() ? KeyColumns(Groups()) : leftKey.copiedColumns()),
        rightReader_(rightReader),
        emit_(emit),
        keyOnly_(keyOnly),
        keyReader_(left) {
    keys_ = inlineKeys_.data();
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // Emits the matches of left rows [begin, end), in order.
  void run(std::size_t begin, std::size_t end) {
    if (leftKey_.many()) {
      runOneByOne(begin, end);
      return;
    }
    // Keys of a cell or two (almost all) are kept in place: a fold of very
    // many small tables makes a probe per join. Wider keys get room for the
    // rows that will be in flight, no more: a key of a million columns over
    // one row takes one row's room, not a pipeline's.
    if (leftKey_.size() > kInlineKeyCells) {
      const std::size_t rows = std::min(end - begin, kInFlight);
      if (heapKeys_.size() < rows * leftKey_.size()) heapKeys_.resize(rows * leftKey_.size());
      keys_ = heapKeys_.data();
    }
    begin_ = begin;
    batches_ = (end - begin + kBatchRows - 1) / kBatchRows;
    end_ = end;
    for (std::size_t step = 0; step < batches_ + kStages - 1; ++step) {
      onBatch(step, 0, [&](std::size_t l, std::size_t) { fetchLeft(l); });
      onBatch(step, 1, [&](std::size_t l, std::size_t i) { hashAndFetchSlot(l, i); });
      onBatch(step, 2, [&](std::size_t, std::size_t i) { findCandidateAndFetchRow(i); });
      onBatch(step, 3, [&](std::size_t, std::size_t i) { fetchRunRow(i); });
      onBatch(step, 4, [&](std::size_t l, std::size_t i) { match(l, i); });
    }
  }

 private:
  using Ref = std::remove_const_t<decltype(Index::kNone)>;
  static constexpr std::size_t kStages = 5;
  static constexpr std::size_t kInFlight = kBatchRows * kStages;

  // Runs `work(l, i)` on the rows of the batch that is at `stage` in this
  // step, if any; i is the row's place in the per-row arrays.
  template <typename Work>
  void onBatch(std::size_t step, std::size_t stage, Work&& work) {
    if (step < stage || step - stage >= batches_) return;
    const std::size_t from = begin_ + (step - stage) * kBatchRows;
    const std::size_t to = std::min(from + kBatchRows, end_);
    // A batch never wraps around the per-row arrays (they hold a whole
    // number of batches), so one division serves the batch.
    const std::size_t first = (from - begin_) % kInFlight;
    for (std::size_t l = from; l < to; ++l) work(l, first + (l - from));
  }

  // Stage 0: ask for the left row.
  void fetchLeft(std::size_t l) { prefetchRow(left_, l); }

  // A left reader that can read a row's key alone (see table/relation.h),
  // or its first columns alone, reads no more of a row than its key here.
  static constexpr bool kKeyFirst = requires(typename Left::Reader & reader, std::size_t l) {
    reader.readKey(l);
  };
  static constexpr bool kFirstColumns = requires(typename Left::Reader & reader, std::size_t l) {
    reader.read(l, l);
  };
  Cells readKey(std::size_t l) {
    if constexpr (kKeyFirst) {
      return keyReader_.readKey(l);
    } else if constexpr (kFirstColumns) {
      return keyReader_.read(l, leftKey_.width());
    } else {
      return keyReader_.read(l);
    }
  }
  // The left row's key cells, and no further than the row where it is short
  // and its reader can stop there.
  Cells readHeldKey(std::size_t l) {
    if constexpr (requires { keyReader_.readHeld(l, l); }) {
      return keyReader_.readHeld(l, leftKey_.width());
    } else {
      return readKey(l);
    }
  }
  Cells keyOf(std::size_t i) const { return Cells(&keys_[i * leftKey_.size()], leftKey_.size()); }

  // Stage 1: read the left row's key, hash it, keep its cells, ask for its
  // home slot. A row whose own same-named cells differ matches nothing.
  void hashAndFetchSlot(std::size_t l, std::size_t i) {
    const Cells row = readKey(l);
    live_[i] = leftKey_.selfConsistent(row);
    if (!live_[i]) return;
    hash_[i] = leftKey_.hash(row);
    leftKey_.copyKey(row, &keys_[i * leftKey_.size()]);
    port::prefetch(index_.slot(index_.home(hash_[i])));
  }

  // Stage 2: find the first slot whose tag matches; ask for its right row, or
  // for the run of its rows when the key has several.
  void findCandidateAndFetchRow(std::size_t i) {
    if (!live_[i]) return;
    slot_[i] = index_.candidate(index_.home(hash_[i]), Index::tagOf(hash_[i]));
    const auto& candidate = *index_.slot(slot_[i]);
    live_[i] = !candidate.isFree();
    if (!live_[i]) return;
    if (candidate.hasMore()) {
      port::prefetch(index_.run(slot_[i]));
    } else {
      prefetchHandle(right_, candidate.handle());
    }
  }

  // Stage 3: ask for the first row of a run.
  void fetchRunRow(std::size_t i) {
    if (live_[i] && index_.slot(slot_[i])->hasMore()) {
      prefetchHandle(right_, *index_.run(slot_[i]));
    }
  }

  // Stage 4: compare the keys (going on past a slot whose tag matched by
  // chance) and emit the key's rows.
  void match(std::size_t l, std::size_t i) {
    if (!live_[i]) return;
    const std::size_t s =
        index_.find(slot_[i], Index::tagOf(hash_[i]), keyOf(i), copiedKey_, rightReader_, keyOnly_);
    emitMatches(l, s, [&] {
      // An emit of handles only is given the key, not the row read again.
      if (keyOnly_) return keyOf(i);
      if (!rowReader_) rowReader_.emplace(left_);
      return rowReader_->read(l);
    });
  }

  // The same for a key of many columns, a row at a time (see above).
  void runOneByOne(std::size_t begin, std::size_t end) {
    for (std::size_t l = begin; l < end; ++l) {
      const Cells row = readHeldKey(l);
      if (!leftKey_.selfConsistent(row)) continue;
      const std::size_t hash = leftKey_.hash(row);
      // Right rows are compared no further than their keys, which a short
      // row ends before: an emit reads what it needs of them itself. The
      // left row is read whole by the key's reader: a row of a million cells
      // is held once.
      const std::size_t s =
          index_.find(index_.home(hash), Index::tagOf(hash), row, leftKey_, rightReader_, true);
      emitMatches(l, s, [&] { return keyOnly_ ? row : keyReader_.read(l); });
    }
  }

  // Emits the matches of left row l, whose key was looked up in slot s (a
  // free one: no match), with the left cells cellsOf() gives.
  template <typename CellsOf>
  void emitMatches(std::size_t l, std::size_t s, CellsOf&& cellsOf) {
    const auto& found = *index_.slot(s);
    if (found.isFree()) return;
    const Cells cells = cellsOf();
    if (!found.hasMore()) {
      emit_(l, cells, static_cast<std::uint64_t>(found.handle()), rightReader_);
      return;
    }
    // The key's rows lie anywhere in the right table: each is asked for
    // kAhead rows before it is emitted.
    constexpr std::size_t kAhead = 4;
    const Ref* run = index_.run(s);
    std::size_t n = 0;
    while (run[n] != Index::kNone) ++n;
    for (std::size_t k = 1; k < std::min(n, kAhead); ++k) prefetchHandle(right_, run[k]);
    for (std::size_t k = 0; k < n; ++k) {
      if (k + kAhead < n) prefetchHandle(right_, run[k + kAhead]);
      emit_(l, cells, static_cast<std::uint64_t>(run[k]), rightReader_);
    }
  }

  const Index& index_;
  const Left& left_;
  const Right& right_;
  const KeyColumns& leftKey_;
  const KeyColumns copiedKey_;  // the left key as keys_ holds it
  typename Right::Reader& rightReader_;
  Emit& emit_;
  const bool keyOnly_;
  typename Left::Reader keyReader_;                 // stage 1's
  std::optional<typename Left::Reader> rowReader_;  // a matched row's, whole
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t batches_ = 0;
  // Per row in flight, at (row - begin) % kInFlight: its key cells
  // (leftKey_.size() from i * leftKey_.size()), its hash, its slot.
  static constexpr std::size_t kInlineKeyCells = 2;
  std::string_view* keys_ = nullptr;
  std::array<std::string_view, kInFlight * kInlineKeyCells> inlineKeys_;
  std::vector<std::string_view> heapKeys_;
  std::array<std::size_t, kInFlight> hash_;
  std::array<std::size_t, kInFlight> slot_;
  std::array<bool, kInFlight> live_;  // the row may have matches
};

}  // namespace reljoiner::join_detail

#endif  // RELJOINER_TABLE_PROBE_H_
