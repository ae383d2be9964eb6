#include "table/key_index.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace reljoiner::join_detail {
namespace {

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
    EXPECT_EQ(mixCell(0, a), mixCell(0, b));
    for (std::size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      std::string changed = right;
      changed[2 + i] = static_cast<char>(changed[2 + i] ^ 0x20);
      const std::string_view c = std::string_view(changed).substr(2);
      EXPECT_FALSE(sameBytes(a, c));
      EXPECT_NE(mixCell(0, a), mixCell(0, c));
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
  constexpr std::uint64_t kSeed = 0x2545f4914f6cdd1dULL;
  EXPECT_NE(mixCell(mixCell(kSeed, "ab"), "c"), mixCell(mixCell(kSeed, "a"), "bc"));
  EXPECT_NE(mixCell(mixCell(kSeed, "abcdefgh"), ""), mixCell(mixCell(kSeed, ""), "abcdefgh"));
  EXPECT_NE(mixCell(mixCell(kSeed, "abcdefghi"), "j"), mixCell(mixCell(kSeed, "abcdefgh"), "ij"));
}

}  // namespace
}  // namespace reljoiner::join_detail
