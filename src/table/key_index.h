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

  // One slot of the table: a key's tag and where its rows are.
  //
  //    bit 31   bits 30..0              Ref (32 or 64 bits)
  //   +------+-----------------------+-------------------------------------+
  //   | more |  31 bits of the hash  | more = 0: the handle of the key's   |
  //   |      |  (the tag)            |           one row                   |
  //   |      |                       | more = 1: where the run of the key's|
  //   |      |                       |           rows starts in runs_      |
  //   +------+-----------------------+-------------------------------------+
  //   free: Ref kNone (and tag 0).
  //
  // While the index is made, a slot of more than one row holds the number
  // of its first row so far instead (see key_index_build.h).
  class Slot {
   public:
    static constexpr Slot free() { return Slot(0, kNone); }
    // The slot of a key of one row, with handle h.
    static constexpr Slot one(std::uint32_t tag, Ref h) { return Slot(tag, h); }
    // The slot of a key of more rows: their run starts at `where`.
    static constexpr Slot more(std::uint32_t tag, Ref where) { return Slot(tag | kMore, where); }

    bool isFree() const { return ref_ == kNone; }
    bool hasMore() const { return (tag_ & kMore) != 0; }
    std::uint32_t tag() const { return tag_ & ~kMore; }
    // A taken slot whose tag is `tag`, or a free one: where probing stops.
    bool stopsAt(std::uint32_t tag) const { return isFree() || this->tag() == tag; }
    // REQUIRES: !isFree() && !hasMore().
    Ref handle() const { return ref_; }
    // REQUIRES: hasMore().
    Ref where() const { return ref_; }

   private:
    static constexpr std::uint32_t kMore = std::uint32_t{1} << 31;
    constexpr Slot(std::uint32_t tag, Ref ref) : tag_(tag), ref_(ref) {}

    std::uint32_t tag_;
    Ref ref_;
  };
  static_assert(sizeof(Slot) == (sizeof(Ref) == 4 ? 8 : 16));

  // `twoThreads`: a large table may take two threads. REQUIRES: `right`
  // outlives the index and stays unchanged meanwhile; the left keys looked
  // up are hashed with the same secret.
  KeyIndex(const Right& right, GroupsView rightGroups, bool twoThreads = true,
           const HashSecret& secret = processSecret())
      : right_(right), rightKey_(rightGroups, secret) {
    Builder(*this, twoThreads).build();
  }

  // How many distinct keys the right rows hold (a walk of the slots).
  std::size_t keyCount() const {
    std::size_t keys = 0;
    for (std::size_t s = 0; s < slots_.size(); ++s)
      if (!slots_[s].isFree()) ++keys;
    return keys;
  }
  // Whether no key has more than one row.
  bool oneRowPerKey() const { return runs_[0].empty() && runs_[1].empty(); }
  // Where probing for a key with this hash starts.
  std::size_t home(std::size_t hash) const { return hash >> shift_; }
  static std::uint32_t tagOf(std::size_t hash) {
    return static_cast<std::uint32_t>(hash) & ~(std::uint32_t{1} << 31);
  }
  const Slot* slot(std::size_t s) const { return &slots_[s]; }
  // The handles of the rows of the key in slot s, ascending, then kNone.
  // REQUIRES: the slot has more than one row.
  const Ref* run(std::size_t s) const {
    RELJOINER_DCHECK(slots_[s].hasMore());
    return &runs_[partOf(s)][static_cast<std::size_t>(slots_[s].where())];
  }
  // The handle of the first row of the key in slot s. REQUIRES: s is taken.
  Ref firstHandle(std::size_t s) const {
    return slots_[s].hasMore() ? *run(s) : slots_[s].handle();
  }

  // The first slot from s on that is free or whose tag matches.
  std::size_t candidate(std::size_t s, std::uint32_t tag) const {
    while (!slots_[s].stopsAt(tag)) s = after(s);
    return s;
  }
  // The slot of the key `cells` (read through `groups`), looking from slot
  // s on; a free slot when the key is not there. `reader` reads right rows,
  // whole or (`keyOnly`) no further than their key.
  RELJOINER_ALWAYS_INLINE std::size_t find(std::size_t s, std::uint32_t tag, Cells cells,
                                           const KeyColumns& key, typename Right::Reader& reader,
                                           bool keyOnly) const {
    for (s = candidate(s, tag); !slots_[s].isFree(); s = candidate(after(s), tag)) {
      const std::uint64_t h = firstHandle(s);
      if (key.equal(cells, rightKey_,
                    keyOnly ? keyCells(reader, h) : readColumnsAt(reader, h, right_.colNum()))) {
        break;
      }
    }
    return s;
  }

 private:
  // Makes the index: the one place that writes it (see key_index_build.h).
  class Builder;

  std::size_t partOf(std::size_t s) const { return s > partMask_ ? 1 : 0; }
  std::size_t after(std::size_t s) const { return (s & ~partMask_) | ((s + 1) & partMask_); }
  // The cells of the row with handle h, read no further than its key's,
  // and not past the row's end where it is short.
  RELJOINER_ALWAYS_INLINE Cells keyCells(typename Right::Reader& reader, std::uint64_t h) const {
    return readHeldAt(reader, h, rightKey_.width());
  }

  const Right& right_;
  const KeyColumns rightKey_;
  unsigned shift_ = 63;
  std::size_t partMask_ = 0;  // the slot bits that probing may change
  PodBuffer<Slot> slots_;
  std::array<PodBuffer<Ref>, 2> runs_;  // per part, see run()
};

}  // namespace reljoiner::join_detail

// The Builder, apart so that the class above reads as its contract.
#include "table/key_index_build.h"  // IWYU pragma: export

#endif  // RELJOINER_TABLE_KEY_INDEX_H_
