#include "table/key_index.h"

#include <cstring>

namespace reljoiner {
namespace join_detail {

namespace {

// Keys are mostly short: comparing and hashing them inline beats a library
// call per cell.
bool sameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > 16) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Mixes one cell into a hash, eight bytes at a time. The length goes in
// first, so that cells are never glued: ("ab", "c") and ("a", "bc") differ.
std::uint64_t mixCell(std::uint64_t h, std::string_view cell) {
  constexpr std::uint64_t kMul = 0x9e3779b97f4a7c15ULL;
  h = (h ^ cell.size()) * kMul;
  const char* p = cell.data();
  std::size_t n = cell.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 32;
  }
  std::uint64_t tail = 0;
  for (std::size_t i = 0; i < n; ++i) {
    tail |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  }
  h = (h ^ tail) * kMul;
  return h ^ (h >> 29);
}

}  // namespace

bool selfConsistent(Cells row, const Groups& groups) {
  for (const auto& cols : groups) {
    const std::string_view first = row[cols.front()];
    for (std::size_t i = 1; i < cols.size(); ++i) {
      if (!sameBytes(row[cols[i]], first)) return false;
    }
  }
  return true;
}

std::size_t keyHash(Cells row, const Groups& groups) {
  std::uint64_t h = 0x2545f4914f6cdd1dULL;
  for (const auto& cols : groups) h = mixCell(h, row[cols.front()]);
  // A last mix, so that the high bits (the slot) and the low bits (the tag)
  // both depend on every byte.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h | 1);  // never 0, which KeyIndex uses as a mark
}

bool keysEqual(Cells a, const Groups& aGroups, Cells b, const Groups& bGroups) {
  for (std::size_t g = 0; g < aGroups.size(); ++g) {
    if (!sameBytes(a[aGroups[g].front()], b[bGroups[g].front()])) return false;
  }
  return true;
}

}  // namespace join_detail

}  // namespace reljoiner
