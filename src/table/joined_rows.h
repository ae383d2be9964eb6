#ifndef RELJOINER_TABLE_JOINED_ROWS_H_
#define RELJOINER_TABLE_JOINED_ROWS_H_

// JoinedRows: the result of natural joins folded left to right, held as
// references instead of copies: each row is the tuple of source rows it was
// joined from (their handles, see join.h), one per source relation, and its
// cells are read from those rows when it is read. Its columns are all of the first source's, then
// the kept columns (see join.h) of each later source, as the joins made them.
//
//   JoinedRows<TextTable> acc(tables[0]);
//   acc = JoinedRows<TextTable>::join(acc, tables[1]);   // tables[0] |><| tables[1]
//
// A row costs one 32-bit handle per source while they fit (64-bit beyond),
// however wide or long its cells are.
//
// REQUIRES: every source outlives the JoinedRows made from it and stays
// unchanged meanwhile.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/offsets.h"
#include "base/parallel.h"
#include "table/join.h"
#include "table/relation.h"

namespace reljoiner {

template <HandleRelation Source>
class JoinedRows {
 public:
  // The rows of `first` as they are.
  explicit JoinedRows(const Source& first)
      : names_(first.getCols()), sources_{&first}, take_(1), rowCount_(first.rowCount()) {
    for (std::size_t c = 0; c < first.colNum(); ++c) take_[0].push_back(c);
  }

  // The natural join of `left` and `right`. Large joins take two threads.
  static JoinedRows join(const JoinedRows& left, const Source& right) {
    const NaturalJoin<Source> natural(left.getCols(), right);
    JoinedRows result(left, right, natural);
    const auto fill = [&](std::size_t begin, std::size_t end, JoinedRows& out) {
      natural.forEachMatch(left, begin, end, [&](std::size_t l, Cells, std::uint64_t h, auto&) {
        for (std::size_t s = 0; s < left.sources_.size(); ++s) out.refs_.push_back(left.ref(l, s));
        out.refs_.push_back(h);
        ++out.rowCount_;
      });
    };
    const std::size_t rows = left.rowCount();
    if (rows < kParallelRows) {
      fill(0, rows, result);
      return result;
    }
    const std::size_t mid = rows / 2;
    JoinedRows second(left, right, natural);
    inParallel([&] { fill(0, mid, result); }, [&] { fill(mid, rows, second); });
    for (std::size_t i = 0; i < second.refs_.size(); ++i) result.refs_.push_back(second.refs_[i]);
    result.rowCount_ += second.rowCount_;
    return result;
  }

  std::size_t colNum() const { return names_.size(); }
  std::size_t rowCount() const { return rowCount_; }
  const std::vector<std::string>& getCols() const { return names_; }

  // Asks for row r, which will be read soon (see join.h). The first source's
  // rows come in order; the others' lie anywhere, and for those an actual
  // load brought them in time where a prefetch hint did not (measured on the
  // three-table workload: 8 % less time).
  void prefetch(std::size_t r) const {
    prefetchHandle(*sources_[0], ref(r, 0));
    for (std::size_t s = 1; s < sources_.size(); ++s) touchHandle(*sources_[s], ref(r, s));
  }

  // Reads rows one at a time; one reader per thread.
  class Reader {
   public:
    explicit Reader(const JoinedRows& rows) : rows_(&rows) {
      for (const Source* s : rows.sources_) readers_.emplace_back(*s);
      cells_.reserve(rows.colNum());
    }
    // REQUIRES: r < rowCount(). Exactly colNum() cells, valid until the next
    // read.
    std::span<const std::string_view> read(std::size_t r) {
      cells_.clear();
      for (std::size_t s = 0; s < readers_.size(); ++s) {
        const auto source = readers_[s].readAt(rows_->ref(r, s));
        for (const std::size_t c : rows_->take_[s]) cells_.push_back(source[c]);
      }
      return cells_;
    }

   private:
    const JoinedRows* rows_;
    std::vector<typename Source::Reader> readers_;
    std::vector<std::string_view> cells_;
  };

 private:
  // An empty join result of `left` with `right`.
  JoinedRows(const JoinedRows& left, const Source& right, const NaturalJoin<Source>& natural)
      : names_(natural.names()), sources_(left.sources_), take_(left.take_) {
    sources_.push_back(&right);
    take_.push_back(natural.kept());
  }

  // The handle of row r's row in source s.
  std::uint64_t ref(std::size_t r, std::size_t s) const {
    if (sources_.size() == 1 && refs_.empty()) return sources_[0]->handle(r);  // as it is
    return refs_[r * sources_.size() + s];
  }

  std::vector<std::string> names_;
  std::vector<const Source*> sources_;
  std::vector<std::vector<std::size_t>> take_;  // the columns each source gives
  OffsetArray refs_;                            // row-major, sources_.size() per row
  std::size_t rowCount_ = 0;
};

}  // namespace reljoiner

#endif  // RELJOINER_TABLE_JOINED_ROWS_H_
