#ifndef RELJOINER_TABLE_JOIN_H_
#define RELJOINER_TABLE_JOIN_H_

// NaturalJoin: lines two tables up for their natural join and finds, for each
// left row, the right rows it agrees with.
//
// Result columns: every left column in order, then each right column whose
// name does not occur among the left columns ("kept" columns), in order. A
// shared name thus appears at its left position(s) only.
//
// Agreement: a left row and a right row agree when every left column and every
// right column that carry the same name hold equal cells (byte for byte). With
// no shared names every two rows agree: the cross product. A name repeated
// inside one table is held to the same rule, so a row whose own same-named
// cells differ agrees with nothing.
//
// How: the right rows are grouped by key (their shared cells) into one byte
// buffer: per group the key's cells once, then the kept cells of each of its
// rows in ascending row order. A hash table finds a left row's group, so a
// probe touches the table and one run of contiguous bytes, and the matches
// come in right-row order. Visiting the left rows in order thus gives exactly
// the pairs, in the order, of the plain nested loop, at a cost that grows with
// left rows + right rows + matches instead of their product:
//
//   NaturalJoin join(left, right);
//   join.forEachMatchIn(0, left.rowCount(), [&](std::size_t l, NaturalJoin::KeptCells kept) {
//     ... the cells of left row l, then kept.next() once per kept column ...
//   });
//
// REQUIRES: `left` outlives the NaturalJoin and stays unchanged meanwhile;
// `right` is needed only while the NaturalJoin is being made.
// Thread safety: forEachMatchIn may be called from several threads at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "table/pod_buffer.h"
#include "table/table.h"

namespace reljoiner {

class NaturalJoin {
 public:
  // The kept cells of one matching right row, read in column order.
  class KeptCells {
   public:
    explicit KeptCells(const char* at) : at_(at) {}
    // REQUIRES: called at most once per kept column.
    std::string_view next() { return readCell(at_); }

   private:
    const char* at_;
  };

  NaturalJoin(const Table& left, const Table& right);
  ~NaturalJoin();
  NaturalJoin(const NaturalJoin&) = delete;
  NaturalJoin& operator=(const NaturalJoin&) = delete;

  // The result's column names.
  const std::vector<std::string>& names() const { return names_; }
  std::size_t keptCount() const { return keptCount_; }

  // For each left row in [begin, end), in order, calls emit(leftRow,
  // KeptCells) once for each right row that agrees with it, in ascending
  // right-row order. Looking a batch of rows up before emitting any lets the
  // processor overlap their trips to memory.
  template <typename Emit>
  void forEachMatchIn(std::size_t begin, std::size_t end, Emit&& emit) const {
    constexpr std::size_t kBatch = 16;
    Span groups[kBatch];
    for (std::size_t first = begin; first < end; first += kBatch) {
      const std::size_t n = end - first < kBatch ? end - first : kBatch;
      for (std::size_t i = 0; i < n; ++i) groups[i] = groupOf(first + i);
      for (std::size_t i = 0; i < n; ++i) {
        const char* at = groups[i].begin;
        while (at < groups[i].end) {
          emit(first + i, KeptCells(at));
          for (std::size_t k = 0; k < cellsPerRow_; ++k) readCell(at);
        }
      }
    }
  }

  // Cells are stored as a base-128 varint length and the bytes. Returns the
  // cell at `at` and moves `at` past it.
  static std::string_view readCell(const char*& at) {
    std::size_t length = 0;
    for (unsigned shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(*at++);
      length |= static_cast<std::size_t>(byte & 0x7f) << shift;
      if (byte < 0x80) break;
    }
    const std::string_view cell(at, length);
    at += length;
    return cell;
  }

 private:
  struct Span {
    const char* begin = nullptr;
    const char* end = nullptr;
  };
  template <typename Gid>
  class Index;

  // The kept cells of the rows that agree with `leftRow`, past the key.
  Span groupOf(std::size_t leftRow) const;

  const Table& left_;
  std::vector<std::string> names_;
  std::size_t keptCount_ = 0;
  // A right row with no kept cells still needs its place in the records:
  // it is stored as one empty cell.
  std::size_t cellsPerRow_ = 1;
  // One entry per shared name, in left column order: every column that bears
  // it. A row's key is the cell of the first column of each entry; its other
  // same-named cells must equal it.
  std::vector<std::vector<std::size_t>> leftGroups_;
  PodBuffer<char> records_;  // with no shared names: every row's kept cells
  // Group ids take 32 bits where they fit, keeping the index small.
  std::unique_ptr<Index<std::uint32_t>> narrow_;
  std::unique_ptr<Index<std::uint64_t>> wide_;
};

}  // namespace reljoiner

#endif  // RELJOINER_TABLE_JOIN_H_
