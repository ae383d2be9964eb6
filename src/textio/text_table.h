#ifndef RELJOINER_TEXTIO_TEXT_TABLE_H_
#define RELJOINER_TEXTIO_TEXT_TABLE_H_

// TextTable: a table as the input holds it, its column names and its rows as
// the lines of the input they stand on. A row's cells are cut out of its line
// (by trunc's rule) each time the row is read, so a table costs a few bytes
// per row on top of the input text, not a copy of its cells. A row with fewer
// items than the table has columns reads with empty cells for the missing
// ones; items past the last column are not even cut.
//
// A row's handle (see table/relation.h) is where its line starts in the
// rows' text: finding a row by handle needs no lookup.
//
// REQUIRES: the input text, and the names and line starts the table is made
// with (held for all tables at once, see input_reader.h), outlive the table.
// Should the text change
// meanwhile (a mapped file rewritten underneath), reading a row still stops
// within the longest line the table was found to have.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/check.h"
#include "base/offsets.h"
#include "port/hints.h"

namespace reljoiner {

class TextTable {
 public:
  TextTable() = default;
  // `rows`: the text from the first row's line to the end of the last row's
  // (without its line break); `lineStarts`: where each row's line starts in
  // it; `longestLine`: the length of the longest of those lines.
  TextTable(std::span<const std::string_view> names, std::string_view rows, OffsetView lineStarts,
            std::size_t longestLine)
      : names_(names),
        rows_(rows),
        lineStarts_(lineStarts),
        rowCount_(lineStarts.size()),
        longestLine_(longestLine) {}
  // A table of `rowCount` rows whose line starts are not kept (an input too
  // large for them): its rows are found by walking the text in order
  // (nextHandle), and only readAt and readInto read them; read(r) and
  // handle(r) are not to be called.
  static TextTable inOrderOnly(std::span<const std::string_view> names, std::string_view rows,
                               std::size_t rowCount, std::size_t longestLine) {
    TextTable table(names, rows, OffsetView(), longestLine);
    table.rowCount_ = rowCount;
    return table;
  }
  // The same table, its line starts left out.
  TextTable inOrderOnly() const { return inOrderOnly(names_, rows_, rowCount_, longestLine_); }
  bool hasLineStarts() const { return lineStarts_.size() == rowCount_; }
  // The same table with its line starts, found by walking its rows, put in
  // `starts`. REQUIRES: `starts` is empty, and outlives the table made.
  TextTable withLineStarts(OffsetArray& starts) const;

  std::size_t colNum() const { return names_.size(); }
  std::size_t rowCount() const { return rowCount_; }
  // The rows' text, from the first row's line to the end of the last row's
  // (without its line break): what the table is read from.
  std::string_view rowsText() const { return rows_; }
  std::span<const std::string_view> getCols() const { return names_; }

  std::uint64_t handle(std::size_t r) const {
    RELJOINER_DCHECK_LT(r, rowCount());
    return lineStarts_[r];
  }
  std::uint64_t handleLimit() const { return rows_.size() + 1; }
  // The first row's handle, and the handle of the row after the one with
  // handle h (handleLimit() after the last): the rows in order, without
  // line starts. REQUIRES: h is a row's handle.
  static constexpr std::uint64_t kFirstHandle = 0;
  std::uint64_t nextHandle(std::uint64_t h) const {
    const std::size_t newline = rows_.find('\n', static_cast<std::size_t>(h));
    return newline == std::string_view::npos ? handleLimit() : newline + 1;
  }
  // The text of the row with handle h, without its line break; `next`, if
  // given, becomes nextHandle(h).
  std::string_view lineAt(std::uint64_t h, std::uint64_t* next = nullptr) const;
  // Hints that the row with handle h will be read soon: the cache line where
  // it starts, and the next where a row of the longest length would cross
  // into it. No further: rows that long are few, and a hint for a line never
  // read takes a slot that a line needed could have had, which is what
  // bounds a join that misses the caches on every row.
  void prefetchAt(std::uint64_t h) const {
    const char* const row = rows_.data() + h;
    port::prefetch(row);
    port::prefetch(row + std::min<std::size_t>(longestLine_, 63));
  }
  // Loads the first byte of the row with handle h outright.
  void touchAt(std::uint64_t h) const { port::touch(rows_.data() + h); }

  // Cuts the row with handle h into its first `columns` cells (no more
  // than cells.size()): the line is cut no further, and a short row's
  // missing cells among them are empty, so that reading a key costs its
  // own cells and not the width of the header. Returns how many of `cells`
  // are the row's. For a caller that reads many tables and keeps one place
  // for the cells of all; a Reader is simpler.
  // REQUIRES: 0 < cells.size() <= colNum().
  std::size_t readInto(std::uint64_t h, std::span<std::string_view> cells,
                       std::size_t columns) const;
  // The same, but a short row's missing cells are not filled in: returns
  // how many cells the row holds among its first `columns` (at least 1),
  // and only those of `cells` are written.
  std::size_t cutInto(std::uint64_t h, std::span<std::string_view> cells,
                      std::size_t columns) const;
  // Where a cell of a row starts, once found: cell `column` starts `offset`
  // bytes into its line (column 0: none known). For a caller that reads the
  // same rows again and again further in (the joins of a star), so that
  // each read skips only the cells past the last.
  struct CellMark {
    std::uint32_t column = 0;
    std::uint32_t offset = 0;
  };
  // As readInto, for the cells from column `from` on: `columns` of them go
  // to `cells`, those before are skipped uncut, from `mark` where it is
  // the row's and no further than `from`; `mark` then becomes `from`'s,
  // where the row holds it.
  std::size_t readRangeInto(std::uint64_t h, std::size_t from, std::span<std::string_view> cells,
                            std::size_t columns, CellMark& mark) const;

  // Reads rows one at a time; one reader per thread. Its room for cells
  // grows to the most it was asked for: a reader of keys in a table of a
  // million columns holds a few.
  class Reader {
   public:
    explicit Reader(const TextTable& table) : table_(&table) {}
    // REQUIRES: r < rowCount(). Exactly colNum() cells, valid until the next
    // read. Reading the same row twice in a row costs nothing.
    std::span<const std::string_view> read(std::size_t r) { return readAt(table_->handle(r)); }
    // The same, but (as below) only the first `columns` cells are read.
    std::span<const std::string_view> read(std::size_t r, std::size_t columns) {
      return readAt(table_->handle(r), columns);
    }
    // The same for the row with handle h.
    std::span<const std::string_view> readAt(std::uint64_t h) {
      return readAt(h, table_->colNum());
    }
    // The same, but only the first `columns` cells are the row's (at least
    // that many are given): the line is cut no further (keys mostly come
    // first in wide rows).
    std::span<const std::string_view> readAt(std::uint64_t h, std::size_t columns) {
      const std::size_t wanted = wantedOf(h, columns);
      if (wanted > cells_.size()) makeRoom(wanted);
      if ((h != last_ || wanted > lastColumns_) && wanted > 0) {
        lastColumns_ = table_->readInto(h, cells_, wanted);
        last_ = h;
      }
      return cells_;
    }
    // The cells the row with handle h holds among its first `columns`, no
    // more: fewer than `columns` where the row is short (its missing cells
    // are empty), so that a short row of a wide table costs its own cells,
    // in time and in room.
    RELJOINER_ALWAYS_INLINE std::span<const std::string_view> readHeldAt(std::uint64_t h,
                                                                         std::size_t columns) {
      const std::size_t wanted = wantedOf(h, columns);
      if ((h != last_ || wanted > lastColumns_) && wanted > 0) {
        // A short row's cells past those it holds are not in cells_, so
        // the row counts as read only as far as it goes.
        lastColumns_ =
            wanted <= cells_.size() ? table_->cutInto(h, cells_, wanted) : cutGrowing(h, wanted);
        last_ = h;
      }
      return {cells_.data(), std::min(wanted, lastColumns_)};
    }
    std::span<const std::string_view> readHeld(std::size_t r, std::size_t columns) {
      return readHeldAt(table_->handle(r), columns);
    }
    // Cells [from, to) of the row with handle h, a short row's missing ones
    // empty, valid until the next read. Far into a row the cells before
    // `from` are skipped, not cut: the joins of a star each key on a column
    // of their own of one wide table, and cutting it up to each would cost
    // its width for every join. The skipping starts at `mark` where it
    // serves, and keeps in it where `from` starts (see CellMark).
    // REQUIRES: from < to <= colNum().
    std::span<const std::string_view> readRangeAt(std::uint64_t h, std::size_t from, std::size_t to,
                                                  CellMark& mark) {
      if (from < kSkipFrom || (h == last_ && to <= lastColumns_)) {
        return readAt(h, to).subspan(from, to - from);
      }
      if (h == rangeRow_ && from >= rangeFrom_ && to <= rangeTo_) {
        return {range_.data() + (from - rangeFrom_), to - from};
      }
      return cutRange(h, from, to, mark);
    }
    std::span<const std::string_view> readRangeAt(std::uint64_t h, std::size_t from,
                                                  std::size_t to) {
      CellMark none;
      return readRangeAt(h, from, to, none);
    }

   private:
    static constexpr std::size_t kFirstRoom = 16;
    // The first column from which readRangeAt skips the cells before it.
    static constexpr std::size_t kSkipFrom = 16;

    std::span<const std::string_view> cutRange(std::uint64_t h, std::size_t from, std::size_t to,
                                               CellMark& mark);

    // Cuts the row with handle h as far as `wanted` cells into more room
    // than there is, grown only once the row fills what there is; how many
    // cells it holds of those.
    std::size_t cutGrowing(std::uint64_t h, std::size_t wanted);
    // Room for more than `wanted` cells: past a few, for a whole row at
    // once, so that the room grows once and leaves no smaller copies behind
    // (a row of a million cells read for its key, then whole). A reader of
    // a narrow key in a wide table still holds a few. Out of line: it is
    // rare, and the reads are on every hot path.
    void makeRoom(std::size_t wanted);

    // How many cells a read of `columns` gives: at least one, at most all.
    std::size_t wantedOf(std::uint64_t h, std::size_t columns) const {
      RELJOINER_DCHECK_LT(h, table_->handleLimit());
      static_cast<void>(h);
      return std::min(std::max<std::size_t>(columns, 1), table_->colNum());
    }

    const TextTable* table_;
    std::vector<std::string_view> cells_;
    std::uint64_t last_ = static_cast<std::uint64_t>(-1);
    std::size_t lastColumns_ = 0;  // how many of cells_ are last_'s
    // The cells of row rangeRow_ from rangeFrom_ to rangeTo_, cut alone.
    std::vector<std::string_view> range_;
    std::uint64_t rangeRow_ = static_cast<std::uint64_t>(-1);
    std::size_t rangeFrom_ = 0;
    std::size_t rangeTo_ = 0;
  };

 private:
  std::span<const std::string_view> names_;
  std::string_view rows_;
  OffsetView lineStarts_;
  std::size_t rowCount_ = 0;
  std::size_t longestLine_ = 0;
};

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_TEXT_TABLE_H_
