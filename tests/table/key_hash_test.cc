#include "table/key_hash.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "table/key_index.h"
#include "table/table.h"

namespace reljoiner::join_detail {
namespace {

constexpr HashSecret kSecret{0x2545f4914f6cdd1dULL, 0x9e3779b97f4a7c15ULL, 0xff51afd7ed558ccdULL};
constexpr HashSecret kOtherSecret{0x0123456789abcdefULL, 0x5851f42d4c957f2dULL,
                                  0x14057b7ef767814fULL};

std::uint64_t hashOf(std::string_view cell, const HashSecret& secret = kSecret) {
  return mixCell(secret.seed, cell, secret);
}

// Keys of every length up to past two words, compared and hashed where they
// lie at different offsets in memory (as cells of different rows do): the
// same bytes are the same key with the same hash, and one byte changed
// anywhere makes another key, which its hash tells apart too.
TEST(KeyBytesTest, EqualExactlyWhenEveryByteIs) {
  for (std::size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    std::string key(n, 'a');
    for (std::size_t i = 0; i < n; ++i) key[i] = static_cast<char>('a' + (i * 7) % 26);
    const std::string left = "#" + key;    // the key at offset 1
    const std::string right = "##" + key;  // and at offset 2
    const std::string_view a = std::string_view(left).substr(1);
    const std::string_view b = std::string_view(right).substr(2);
    EXPECT_TRUE(sameBytes(a, b));
    EXPECT_EQ(hashOf(a), hashOf(b));
    for (std::size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      std::string changed = right;
      changed[2 + i] = static_cast<char>(changed[2 + i] ^ 0x20);
      const std::string_view c = std::string_view(changed).substr(2);
      EXPECT_FALSE(sameBytes(a, c));
      EXPECT_NE(hashOf(a), hashOf(c));
    }
    if (n > 0) {
      EXPECT_FALSE(sameBytes(a, b.substr(0, n - 1)));
    }
    if (n > 1) {
      EXPECT_FALSE(sameBytes(a.substr(1), b.substr(0, n - 1)));  // same length, shifted
    }
  }
}

// Cells are never glued: moving bytes from one key cell to the next makes
// another key.
TEST(KeyBytesTest, CellBoundariesCount) {
  const auto pair = [](std::string_view a, std::string_view b) {
    return mixCell(mixCell(kSecret.seed, a, kSecret), b, kSecret);
  };
  EXPECT_NE(pair("ab", "c"), pair("a", "bc"));
  EXPECT_NE(pair("abcdefgh", ""), pair("", "abcdefgh"));
  EXPECT_NE(pair("abcdefghi", "j"), pair("abcdefgh", "ij"));
}

// A multiply-xor hash of fixed constants lets the top bit of one word be
// flipped and cancelled by the next whatever its seed: these two 16-byte
// keys had one hash under every seed. Keyed by a secret through a full
// product, they differ, under any secret.
TEST(KeyBytesTest, NoCollisionsThatHoldWhateverTheSecret) {
  std::string a(16, 'k');
  std::string b = a;
  b[7] = static_cast<char>(b[7] ^ 0x80);    // bit 63 of the first word
  b[15] = static_cast<char>(b[15] ^ 0x80);  // bit 63 of the second
  b[11] = static_cast<char>(b[11] ^ 0x80);  // and its bit 31
  for (const HashSecret& secret : {kSecret, kOtherSecret, processSecret()}) {
    EXPECT_NE(hashOf(a, secret), hashOf(b, secret));
  }
}

Table oneColumn(const std::vector<std::string>& keys) {
  Table t({"K"});
  for (const std::string& k : keys) {
    const std::string_view cell = k;
    t.insertRow(std::span(&cell, 1));
  }
  return t;
}

// How many slots past its home each key of `keys` sits in an index of them
// built with `secret`, in all: what every lookup of those keys walks.
std::size_t totalDisplacement(const Table& keys, const HashSecret& secret) {
  const Groups groups = {{0}};
  const KeyIndex<Table, std::uint32_t> index(keys, groups, false, secret);
  const KeyColumns key(groups, secret);
  Table::Reader left(keys);
  Table::Reader right(keys);
  std::size_t total = 0;
  std::size_t slots = 1;
  while (slots < keys.rowCount() + keys.rowCount() / 2) slots <<= 1;
  for (std::size_t r = 0; r < keys.rowCount(); ++r) {
    const Cells cells = left.read(r);
    const std::size_t hash = key.hash(cells);
    const std::size_t home = index.home(hash);
    const std::size_t at = index.find(home, index.tagOf(hash), cells, key, right, true);
    EXPECT_EQ(index.firstHandle(at), r);
    total += (at - home) & (slots - 1);
  }
  return total;
}

// Keys made to share one home slot under a known secret cost a walk over
// all of them for every insert and lookup (quadratic); under the run's own
// secret, which the input cannot know, they are ordinary keys (linear), and
// each is found at its own row under either.
TEST(KeyIndexTest, KeysMadeToCollideUnderOneSecretAreOrdinaryUnderAnother) {
  constexpr std::size_t kKeys = 1500;
  std::size_t slots = 1;
  while (slots < kKeys + kKeys / 2) slots <<= 1;
  const unsigned shift = 64 - static_cast<unsigned>(__builtin_ctzll(slots));
  std::vector<std::string> keys;
  for (std::uint64_t i = 0; keys.size() < kKeys; ++i) {
    std::string k = "key" + std::to_string(i);
    const std::string_view cell = k;
    if ((KeyColumns(Groups{{0}}, kSecret).hash(std::span(&cell, 1)) >> shift) == 0)
      keys.push_back(k);
  }
  const Table table = oneColumn(keys);
  EXPECT_GT(totalDisplacement(table, kSecret), kKeys * kKeys / 4);
  // With every key of one hash, each is still found at its own row: the
  // keys themselves are compared.
  totalDisplacement(oneColumn(std::vector<std::string>(keys.begin(), keys.begin() + 300)),
                    kEveryKeyCollides);
  EXPECT_LT(totalDisplacement(table, kOtherSecret), 3 * kKeys);
  EXPECT_LT(totalDisplacement(table, processSecret()), 3 * kKeys);
}

}  // namespace
}  // namespace reljoiner::join_detail
