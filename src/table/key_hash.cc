/*
 * Supplies the process-wide hash secret and the parts of key handling that the inline paths in the
 * header hand over: rows with fewer cells than the key's width, and names repeated within one
 * side. The constructor turns the groups into lookup arrays, which hashShort and equalShort then
 * read for each short row. Both must give the results of the inline hash() and equal(), because a
 * short row can carry the same key as a full one.
 */
#include "table/key_hash.h"

#include <algorithm>

#include "port/random.h"

namespace reljoiner::join_detail {
namespace {

// Spreads one random word over the secret's words (splitmix64), so that a
// weak source still fills all of them.
std::uint64_t nextWord(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

HashSecret drawSecret() {
  std::uint64_t state = port::randomWord();
  HashSecret secret{};
  secret.seed = nextWord(state);
  secret.state = nextWord(state) | 1;
  // A second draw goes in here, so this word does not follow from the first draw alone.
  secret.word = nextWord(state) ^ port::randomWord();
  return secret;
}

HashSecret& secretOfProcess() {
  static HashSecret secret = drawSecret();
  return secret;
}

}  // namespace

const HashSecret& processSecret() { return secretOfProcess(); }

// A KeyColumns already built keeps its own copy of the old secret.
void setSecretForTesting(const HashSecret& secret) { secretOfProcess() = secret; }

// REQUIRES: no group is empty, as front() is read from each. Groups {1, 4} and {2} give keys_ 1,
// 2, one repeated group and width_ 5.
KeyColumns::KeyColumns(GroupsView groups, const HashSecret& secret) : secret_(secret) {
  keys_.reserve(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::span<const Groups::Column> cols = groups[g];
    keys_.push_back(cols.front());
    if (cols.size() > 1) repeated_.add(cols);
    for (const std::size_t c : cols) width_ = std::max(width_, c + 1);
  }
  if (keys_.size() > kManyKeys) {
    keyOfColumn_.assign(width_, kNoKey);
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      keyOfColumn_[keys_[k]] = static_cast<std::uint32_t>(k);
    }
  }
}

// The copy has no repeated groups and no column map, so many() is false for it at any size.
KeyColumns KeyColumns::copiedColumns() const {
  KeyColumns copied(Groups(), secret_);
  copied.keys_.resize(keys_.size());
  for (std::size_t k = 0; k < keys_.size(); ++k) copied.keys_[k] = static_cast<Groups::Column>(k);
  copied.width_ = keys_.size();
  return copied;
}

template <typename Visit>
bool KeyColumns::forEachKeyCell(Cells row, Visit&& visit) const {
  if (row.size() >= width_) {
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      if (!visit(k, row[keys_[k]])) return false;
    }
  } else if (!many()) {
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      if (!visit(k, cellAt(row, keys_[k]))) return false;
    }
  } else {
    // The row is shorter than width_ here, so c stays inside keyOfColumn_.
    for (std::size_t c = 0; c < row.size(); ++c) {
      const std::uint32_t k = keyOfColumn_[c];
      if (k != kNoKey && !visit(std::size_t{k}, row[c])) return false;
    }
  }
  return true;
}

std::size_t KeyColumns::hashShort(Cells row) const {
  std::uint64_t h = 0;
  forEachKeyCell(row, [&](std::size_t k, std::string_view cell) {
    // Empty cells add nothing, just as in hash(), so a cell past the row's end and one held but
    // empty hash alike.
    if (!cell.empty()) h += mixCell(start(k), cell, secret_);
    return true;
  });
  return static_cast<std::size_t>(h | 1);
}

bool KeyColumns::agreesWith(Cells row, const KeyColumns& other, Cells otherRow) const {
  return forEachKeyCell(row, [&](std::size_t k, std::string_view cell) {
    return sameBytes(cell, cellAt(otherRow, other.keys_[k]));
  });
}

bool KeyColumns::equalShort(Cells row, const KeyColumns& other, Cells otherRow) const {
  if (many()) {
    // Each side's cells, as far as it holds them: a cell neither holds is
    // empty on both.
    return agreesWith(row, other, otherRow) && other.agreesWith(otherRow, *this, row);
  }
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    if (!sameBytes(cellAt(row, keys_[k]), cellAt(otherRow, other.keys_[k]))) return false;
  }
  return true;
}

bool KeyColumns::allAgree(Cells row) const {
  for (std::size_t g = 0; g < repeated_.size(); ++g) {
    const std::span<const Groups::Column> cols = repeated_[g];
    // A column past the row's end counts as empty, so it disagrees with a non-empty namesake.
    const std::string_view first = cellAt(row, cols.front());
    for (std::size_t i = 1; i < cols.size(); ++i) {
      if (!sameBytes(cellAt(row, cols[i]), first)) return false;
    }
  }
  return true;
}

}  // namespace reljoiner::join_detail
