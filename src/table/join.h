#ifndef RELJOINER_TABLE_JOIN_H_
#define RELJOINER_TABLE_JOIN_H_

// NaturalJoin: lines two tables up for their natural join and finds, for each
// left row, the right rows it agrees with.
//
// Result columns: every left column in order, then each right column whose
// name does not occur among the left columns, in order. A shared name thus
// appears at its left position(s) only.
//
// Agreement: a left row and a right row agree when every left column and every
// right column that carry the same name hold equal cells (byte for byte). With
// no shared names every two rows agree: the cross product. A name repeated
// inside one table is held to the same rule, so a row whose own same-named
// cells differ agrees with nothing.
//
// The right table is hashed once on its shared cells; each key keeps its right
// rows in ascending order. Visiting the left rows in order therefore yields the
// pairs in the order of the plain nested loop, at a cost that grows with
// left rows + right rows + matches instead of their product:
//
//   NaturalJoin join(left, right);
//   for (std::size_t l = 0; l < left.rowCount(); ++l)
//     for (auto r = join.firstMatch(l); r != NaturalJoin::kNone; r = join.nextMatch(r))
//       emit(l, r);
//
// REQUIRES: both tables outlive the NaturalJoin and stay unchanged meanwhile.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "table/table.h"

namespace reljoiner {

class NaturalJoin {
 public:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  NaturalJoin(const Table& left, const Table& right);
  ~NaturalJoin();
  NaturalJoin(const NaturalJoin&) = delete;
  NaturalJoin& operator=(const NaturalJoin&) = delete;

  // The result's column names.
  std::vector<std::string> names() const;
  // The right columns that reach the result, in order.
  std::span<const std::size_t> keptRight() const { return keptRight_; }

  // The first right row that agrees with `leftRow`, or kNone.
  std::size_t firstMatch(std::size_t leftRow) const;
  // The next right row after `rightRow` that agrees with the same left row,
  // or kNone. REQUIRES: rightRow came from firstMatch or nextMatch.
  std::size_t nextMatch(std::size_t rightRow) const;

 private:
  template <typename Row>
  class Index;

  const Table& left_;
  const Table& right_;
  std::vector<std::size_t> keptRight_;
  // One entry per shared name, in left column order: every column that bears
  // it on each side. The first of each list is the one hashed and compared.
  std::vector<std::vector<std::size_t>> leftGroups_;
  std::vector<std::vector<std::size_t>> rightGroups_;
  // Row numbers take 32 bits where they fit, halving the index's memory.
  std::unique_ptr<Index<std::uint32_t>> narrow_;
  std::unique_ptr<Index<std::uint64_t>> wide_;
};

}  // namespace reljoiner

#endif  // RELJOINER_TABLE_JOIN_H_
