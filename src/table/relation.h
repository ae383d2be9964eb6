#ifndef RELJOINER_TABLE_RELATION_H_
#define RELJOINER_TABLE_RELATION_H_

// What the join, the fold and the result writer ask of a relation (Table,
// TextTable, Fold), as concepts.
//
// A Relation has colNum() columns named by getCols() (strings, or views of
// the input where the relation is read from it), and rowCount() rows,
// read one at a time through a Reader made from it: read(r) gives exactly
// colNum() cells, valid until that reader's next read. Readers are cheap and
// one per thread; the relation itself is only read.
//
// A HandleRelation, the right side of a join, also gives each row a handle,
// handle(r) < handleLimit(), that finds the row without a lookup (a Table's
// is the row number, a TextTable's its line's offset); its Reader has
// readAt(h), and the relation itself readInto(h, cells, columns), which cuts
// the row into storage of the caller's (at least its first `columns` cells;
// it returns how many of cells are the row's). Indexes hold handles, so that
// a match costs no trip through a row-number table.
//
// Optional, used where present: a left relation's Reader::readKey(r) reads
// at least the cells of row r that the join keys on, before read(r) reads
// the rest; a Reader's readHeldAt(h, columns) and readHeld(r, columns) give
// a row's first cells without the empty ones a short row lacks (the span
// ends where the row does). Optional hints: a left relation's prefetch(r) asks for row r
// ahead of its read; a right relation's prefetchAt(h) asks for a row
// by handle, and touchAt(h) loads its first byte outright.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <ranges>
#include <span>
#include <string>
#include <string_view>

#include "port/hints.h"

namespace reljoiner {

using Cells = std::span<const std::string_view>;

// Column names: a random-access range of std::string or std::string_view.
template <typename N>
concept ColumnNames = std::ranges::random_access_range<N> &&
    std::convertible_to<std::ranges::range_reference_t<N>, std::string_view>;

template <typename R>
concept Relation = requires(const R& relation, typename R::Reader reader, std::size_t r) {
  { relation.colNum() } -> std::convertible_to<std::size_t>;
  { relation.rowCount() } -> std::convertible_to<std::size_t>;
  { relation.getCols() } -> ColumnNames;
  requires std::constructible_from<typename R::Reader, const R&>;
  { reader.read(r) } -> std::convertible_to<Cells>;
};

template <typename R>
concept HandleRelation = Relation<R> &&
    requires(const R& relation, typename R::Reader reader, std::size_t r, std::uint64_t h,
             std::span<std::string_view> cells) {
  { relation.handle(r) } -> std::convertible_to<std::uint64_t>;
  { relation.handleLimit() } -> std::convertible_to<std::uint64_t>;
  { reader.readAt(h) } -> std::convertible_to<Cells>;
  { relation.readInto(h, cells, r) } -> std::convertible_to<std::size_t>;
};

// The optional hints, as calls that do nothing where a relation has none.
template <typename R>
void prefetchRow(const R& relation, std::size_t r) {
  if constexpr (requires { relation.prefetch(r); }) relation.prefetch(r);
}
template <typename R>
void prefetchHandle(const R& relation, std::uint64_t h) {
  if constexpr (requires { relation.prefetchAt(h); }) relation.prefetchAt(h);
}
template <typename R>
void touchHandle(const R& relation, std::uint64_t h) {
  if constexpr (requires { relation.touchAt(h); }) relation.touchAt(h);
}

// Reads the row with handle h far enough for its first `columns` cells,
// where the relation's reader can stop there (see TextTable), and whole
// otherwise.
template <typename Reader>
Cells readColumnsAt(Reader& reader, std::uint64_t h, std::size_t columns) {
  if constexpr (requires { reader.readAt(h, columns); }) {
    return reader.readAt(h, columns);
  } else {
    return reader.readAt(h);
  }
}

// The cells [from, to) of the row with handle h, those before `from` not
// cut where the relation's reader can skip them (see TextTable), the row
// read as far as `to` otherwise. REQUIRES: from < to.
template <typename Reader>
Cells readColumnRangeAt(Reader& reader, std::uint64_t h, std::size_t from, std::size_t to) {
  if constexpr (requires { reader.readRangeAt(h, from, to); }) {
    return reader.readRangeAt(h, from, to);
  } else {
    return readColumnsAt(reader, h, to).subspan(from, to - from);
  }
}

// Reads the row with handle h no further than its first `columns` cells and
// gives only the cells the row holds among them, where the relation's reader
// can (see TextTable): a short row's span ends early, its missing cells
// being empty. Otherwise as readColumnsAt.
template <typename Reader>
RELJOINER_ALWAYS_INLINE Cells readHeldAt(Reader& reader, std::uint64_t h, std::size_t columns) {
  if constexpr (requires { reader.readHeldAt(h, columns); }) {
    return reader.readHeldAt(h, columns);
  } else {
    return readColumnsAt(reader, h, columns);
  }
}

}  // namespace reljoiner

#endif  // RELJOINER_TABLE_RELATION_H_
