#ifndef RELJOINER_TABLE_KEY_HASH_H_
#define RELJOINER_TABLE_KEY_HASH_H_

// Internal to the join (see join.h): how a row's key is hashed and compared.
//
// The hash is keyed with a secret drawn from the system once per run
// (processSecret), so that no input can be written whose keys share a slot
// of the index, or their whole hash: with a fixed hash, keys made to collide
// turn the index's every insert and lookup into a walk over all of them (a
// join of a few MB taking hours). Each step multiplies two 64-bit words into
// 128 bits and folds the halves together, one factor the hash so far and the
// other the input word, each mixed with the secret, as Go's maps and abseil
// do: where a multiply-xor hash of fixed constants lets flipped bits be
// cancelled by the next word whatever its seed, here the carries of the
// secret-dependent product spread every input bit over the whole result.
// Nothing of the output depends on the secret: rows come out in the order
// of the nested loop whatever the hash.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#if !defined(__SIZEOF_INT128__) && defined(_MSC_VER)
#include <intrin.h>
#endif

#include "base/offsets.h"
#include "port/hints.h"
#include "table/relation.h"

namespace reljoiner::join_detail {

// One group per shared name: the columns of one side that bear it,
// ascending. A row's key is the cell of the first column of each group.
// The groups lie end to end in one array, so that a join of a million shared
// names holds two arrays, not a million; column numbers take 32 bits (see
// NameChains in join.h).
class Groups {
 public:
  using Column = std::uint32_t;

  Groups() = default;
  // For tests and small joins: each inner list a group.
  Groups(std::initializer_list<std::initializer_list<std::size_t>> groups) {
    for (const auto& group : groups) add(group);
  }

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // REQUIRES: g < size(). Valid until the next add.
  std::span<const Column> operator[](std::size_t g) const {
    const std::size_t begin = beginOf(g);
    return {columns_.data() + begin, static_cast<std::size_t>(ends_[g]) - begin};
  }
  // The same, to renumber the group's columns.
  std::span<Column> operator[](std::size_t g) {
    const std::size_t begin = beginOf(g);
    return {columns_.data() + begin, static_cast<std::size_t>(ends_[g]) - begin};
  }
  // Room for `groups` groups of `columns` columns in all, for a caller who
  // knows.
  void reserve(std::size_t groups, std::size_t columns) {
    ends_.reserve(groups);
    columns_.reserve(columns);
  }
  // Adds a group of these columns. REQUIRES: each is below 2^32.
  template <typename Columns>
  void add(const Columns& columns) {
    for (const auto c : columns) columns_.push_back(static_cast<Column>(c));
    ends_.push_back(columns_.size());
  }
  // Adds the groups of `other`, taking its arrays where these hold nothing
  // and have no room for them.
  void append(Groups&& other) {
    if (empty() && other.columns_.size() > columns_.capacity()) {
      *this = std::move(other);
      return;
    }
    for (std::size_t g = 0; g < other.size(); ++g) add(other[g]);
  }

 private:
  std::size_t beginOf(std::size_t g) const {
    return g == 0 ? 0 : static_cast<std::size_t>(ends_[g - 1]);
  }

  std::vector<Column> columns_;
  // Per group, one past its last column: in 32 bits while they fit (the
  // groups of every join of a fold are held in one).
  OffsetArray ends_;
};

// Groups [from, to) of a Groups, read in place: a join made from a fold's
// plan reads the plan's groups rather than a copy of them.
class GroupsView {
 public:
  // All of `groups`. REQUIRES (each): `groups` outlives the view and has no
  // group added meanwhile.
  GroupsView(const Groups& groups)  // NOLINT: a Groups is its whole view
      : GroupsView(groups, 0, groups.size()) {}
  GroupsView(const Groups& groups, std::size_t from, std::size_t to)
      : groups_(&groups), from_(from), to_(to) {}

  std::size_t size() const { return to_ - from_; }
  bool empty() const { return to_ == from_; }
  std::span<const Groups::Column> operator[](std::size_t g) const { return (*groups_)[from_ + g]; }

 private:
  const Groups* groups_;
  std::size_t from_;
  std::size_t to_;
};

struct HashSecret {
  std::uint64_t seed;   // where a key's hash starts
  std::uint64_t state;  // mixed into the hash so far at each step; odd
                        // (key cell k's hash starts at seed + k * state)
  std::uint64_t word;   // mixed into each input word
};

// The secret of this run, drawn from the system the first time it is asked
// for. Thread-safe.
const HashSecret& processSecret();

// For tests only (the program never calls it): makes processSecret() give
// `secret` from now on, so that a test can make keys collide at will (all
// zeros: every key has one hash, and every comparison of keys is made).
// REQUIRES: no join or map of names is being made or used meanwhile.
void setSecretForTesting(const HashSecret& secret);
inline constexpr HashSecret kEveryKeyCollides{0, 0, 0};

inline std::uint64_t load64(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}
inline std::uint32_t load32(const char* p) {
  std::uint32_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The bytes of a piece of at most 7 bytes in one word, read in at most two
// loads that stay inside the piece (overlapping where it is not 4 bytes
// long): pieces of one length have the same word only if they are the same.
RELJOINER_ALWAYS_INLINE std::uint64_t shortPieceWord(const char* p, std::size_t n) {
  if (n >= 4) return load32(p) | std::uint64_t{load32(p + n - 4)} << 32;
  if (n == 0) return 0;
  const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
  return byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
}

// The 128-bit product of a and b, its halves folded together.
#if defined(__SIZEOF_INT128__)
__extension__ using Uint128 = unsigned __int128;  // GCC's and Clang's, pedantic or not
#endif
inline std::uint64_t mulFold(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
  const Uint128 product = static_cast<Uint128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
#else
  std::uint64_t high = 0;
  const std::uint64_t low = _umul128(a, b, &high);
  return low ^ high;
#endif
}

// Mixes one cell into a hash, eight bytes at a time. The length goes in
// first, so that cells are never glued: ("ab", "c") and ("a", "bc") differ.
// The last word of a cell of 8 bytes or more is its last 8 bytes, which may
// overlap the word before: keys are short, and a byte loop over the rest
// cost more than the rest of the hash.
RELJOINER_ALWAYS_INLINE std::uint64_t mixCell(std::uint64_t h, std::string_view cell,
                                              const HashSecret& secret) {
  h = mulFold(h ^ secret.state, cell.size() ^ secret.word);
  const char* p = cell.data();
  std::size_t n = cell.size();
  for (; n > 8; p += 8, n -= 8) h = mulFold(h ^ secret.state, load64(p) ^ secret.word);
  const std::uint64_t tail = cell.size() >= 8 ? load64(cell.data() + cell.size() - 8)
                                              : shortPieceWord(cell.data(), cell.size());
  return mulFold(h ^ secret.state, tail ^ secret.word);
}

// Keys are mostly short: comparing them inline, a few words at a time,
// beats a library call per cell.
inline bool sameBytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n > 16) return a == b;
  const char* const x = a.data();
  const char* const y = b.data();
  if (n >= 8) return load64(x) == load64(y) && load64(x + n - 8) == load64(y + n - 8);
  return shortPieceWord(x, n) == shortPieceWord(y, n);
}

// One side's key, laid out for the work done per row: the column of each key
// cell in one array, and the groups of same-named columns kept only where a
// name repeats within the side (almost never), so that a row of an ordinary
// table is not checked against itself at all.
//
// A row given to it is the row's cells from its first on, as many as the
// reader held: where there are fewer than width(), the cells past the end
// are empty (a short row read as it stands, see readHeldAt in relation.h).
// A key of very many columns (more than kManyKeys) also maps each column to
// its key cell, so that hashing and comparing a short row costs the cells it
// holds, not the key's width: a row's hash is therefore a sum over its
// non-empty key cells, each hashed apart from a start of its own, which
// comes out the same whichever order the cells are visited in.
class KeyColumns {
 public:
  // Keys of more columns than this are mapped by column (see above).
  static constexpr std::size_t kManyKeys = 64;

  // Both sides of a join hash with the same secret.
  explicit KeyColumns(GroupsView groups, const HashSecret& secret = processSecret());

  std::size_t size() const { return keys_.size(); }
  // How many of a row's first cells hold all of its key's (same-named
  // columns included): a row need be read no further.
  std::size_t width() const { return width_; }
  // Whether the key has more than kManyKeys cells.
  bool many() const { return !keyOfColumn_.empty(); }

  // True when the row's cells agree inside every group of same-named columns.
  bool selfConsistent(Cells row) const { return repeated_.empty() || allAgree(row); }
  // Hashes the row's key: the sum, over its non-empty cells, of each cell's
  // hash (its length included, so that cells are never glued together)
  // from its key column's start. Never 0.
  RELJOINER_ALWAYS_INLINE std::size_t hash(Cells row) const {
    if (row.size() < width_) return hashShort(row);
    std::uint64_t h = 0;
    std::uint64_t start = secret_.seed;
    for (const Groups::Column c : keys_) {
      if (!row[c].empty()) h += mixCell(start, row[c], secret_);
      start += secret_.state;
    }
    return static_cast<std::size_t>(h | 1);  // never 0, which KeyIndex uses as a mark
  }
  // Copies the row's key cells to out[0 .. size()), in key order.
  RELJOINER_ALWAYS_INLINE void copyKey(Cells row, std::string_view* out) const {
    if (row.size() < width_) {
      for (const Groups::Column c : keys_) *out++ = cellAt(row, c);
      return;
    }
    for (const Groups::Column c : keys_) *out++ = row[c];
  }
  // The columns of a key copied by copyKey: 0 .. size() - 1, compared as
  // this key's columns are.
  KeyColumns copiedColumns() const;
  // REQUIRES: `other` has as many key cells.
  RELJOINER_ALWAYS_INLINE bool equal(Cells row, const KeyColumns& other, Cells otherRow) const {
    if (row.size() < width_ || otherRow.size() < other.width_) {
      return equalShort(row, other, otherRow);
    }
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      if (!sameBytes(row[keys_[k]], otherRow[other.keys_[k]])) return false;
    }
    return true;
  }

 private:
  static constexpr std::uint32_t kNoKey = static_cast<std::uint32_t>(-1);

  static std::string_view cellAt(Cells row, std::size_t c) {
    return c < row.size() ? row[c] : std::string_view();
  }
  // Where the hash of key cell k starts (as hash() steps it): 0 for every k
  // under a secret of zeros, so that every key still collides there.
  std::uint64_t start(std::size_t k) const { return secret_.seed + k * secret_.state; }
  // hash() and equal() for rows short of their keys' width, out of the way
  // of the ordinary rows.
  std::size_t hashShort(Cells row) const;
  bool equalShort(Cells row, const KeyColumns& other, Cells otherRow) const;
  // Calls visit(k, cell) for the row's key cells while it returns true: all
  // of them, or, for a short row of a key of many columns, those the row
  // holds (the others are empty), in column order. False if a visit was.
  template <typename Visit>
  bool forEachKeyCell(Cells row, Visit&& visit) const;
  // Whether every key cell the row holds equals the other row's.
  bool agreesWith(Cells row, const KeyColumns& other, Cells otherRow) const;
  bool allAgree(Cells row) const;

  std::vector<Groups::Column> keys_;  // per group, its first column
  Groups repeated_;                   // the groups of more than one column
  // Per column below width_, the key cell it holds (its group's first
  // column), or kNoKey; empty unless the key has many columns.
  std::vector<std::uint32_t> keyOfColumn_;
  std::size_t width_ = 0;
  HashSecret secret_;
};

}  // namespace reljoiner::join_detail

namespace reljoiner {

// A hash of names for the standard library's maps, keyed like the keys':
// column names are input text too, and a map of names made to collide
// would pair the columns of a wide table in quadratic time.
struct NameHash {
  std::size_t operator()(std::string_view name) const {
    const join_detail::HashSecret& secret = join_detail::processSecret();
    return static_cast<std::size_t>(join_detail::mixCell(secret.seed, name, secret));
  }
};

}  // namespace reljoiner

#endif  // RELJOINER_TABLE_KEY_HASH_H_
