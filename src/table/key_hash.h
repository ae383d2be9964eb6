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
#include <string_view>
#include <vector>

#if !defined(__SIZEOF_INT128__) && defined(_MSC_VER)
#include <intrin.h>
#endif

#include "table/relation.h"

namespace reljoiner::join_detail {

// One entry per shared name: the columns of one side that bear it. A row's
// key is the cell of the first column of each entry.
using Groups = std::vector<std::vector<std::size_t>>;

struct HashSecret {
  std::uint64_t seed;   // where a key's hash starts
  std::uint64_t state;  // mixed into the hash so far at each step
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
inline std::uint64_t shortPieceWord(const char* p, std::size_t n) {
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
inline std::uint64_t mixCell(std::uint64_t h, std::string_view cell, const HashSecret& secret) {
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
class KeyColumns {
 public:
  // Both sides of a join hash with the same secret.
  explicit KeyColumns(const Groups& groups, const HashSecret& secret = processSecret());

  std::size_t size() const { return keys_.size(); }
  // How many of a row's first cells hold all of its key's (same-named
  // columns included): a row need be read no further.
  std::size_t width() const { return width_; }

  // True when the row's cells agree inside every group of same-named columns.
  bool selfConsistent(Cells row) const { return repeated_.empty() || allAgree(row); }
  // Hashes the row's key cell by cell (lengths included, so cells are never
  // glued together). Never 0.
  std::size_t hash(Cells row) const {
    std::uint64_t h = secret_.seed;
    for (const std::size_t c : keys_) h = mixCell(h, row[c], secret_);
    return static_cast<std::size_t>(h | 1);  // never 0, which KeyIndex uses as a mark
  }
  // Copies the row's key cells to out[0 .. size()), in key order.
  void copyKey(Cells row, std::string_view* out) const {
    for (const std::size_t c : keys_) *out++ = row[c];
  }
  // The columns of a key copied by copyKey: 0 .. size() - 1, compared as
  // this key's columns are.
  KeyColumns copiedColumns() const;
  // REQUIRES: `other` has as many key cells.
  bool equal(Cells row, const KeyColumns& other, Cells otherRow) const {
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      if (!sameBytes(row[keys_[k]], otherRow[other.keys_[k]])) return false;
    }
    return true;
  }

 private:
  bool allAgree(Cells row) const;

  std::vector<std::size_t> keys_;  // per group, its first column
  Groups repeated_;                // the groups of more than one column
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
