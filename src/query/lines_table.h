#ifndef RELJOINER_QUERY_LINES_TABLE_H_
#define RELJOINER_QUERY_LINES_TABLE_H_

// Internal to the joins that go by way of temporary files: rows kept as
// lines of text in a buffer (a block read back from a file, or made from a
// side read in order), and read back as a table for an in-memory join.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "base/byte_mask.h"
#include "base/offsets.h"
#include "base/pod_buffer.h"
#include "table/relation.h"
#include "textio/text_table.h"

namespace reljoiner {

inline void appendText(PodBuffer<char>& out, std::string_view text) {
  out.append(text.data(), text.size());
}

// Appends a row's line as the table below reads it: a "\r" that ends the
// line is data, so the line break after it is "\r\n", of which a reader
// takes the "\r" for part of the break (base/line_break.h).
inline void appendLine(PodBuffer<char>& out, std::string_view line) {
  appendText(out, line);
  if (!line.empty() && line.back() == '\r') out.push_back('\r');
  out.push_back('\n');
}

// Appends a row's cells as a line that reads back as the same cells: joined
// by ", ", of which the comma splitting drops the space (textio/trunc.h).
// REQUIRES: no cell holds a comma or a line break (no input cell does).
inline void appendCellsLine(PodBuffer<char>& out, Cells cells) {
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (c > 0) appendText(out, ", ");
    appendText(out, cells[c]);
  }
  if (!cells.empty() && !cells.back().empty() && cells.back().back() == '\r') out.push_back('\r');
  out.push_back('\n');
}

// The same from a row's cells already joined by "," (the result block's
// form): copied as they stand where no comma of them is followed by a
// space, and with a space after each comma where one is (the reading would
// drop a cell's own leading space); true where copied as they stand.
// REQUIRES: as appendCellsLine.
inline bool appendJoinedLine(PodBuffer<char>& out, std::string_view joined) {
  bool spaced = false;
  forEachByteOf<','>(joined, 0, [&](std::size_t comma) {
    spaced = comma + 1 < joined.size() && joined[comma + 1] == ' ';
    return !spaced;
  });
  if (!spaced) {
    appendLine(out, joined);
    return true;
  }
  std::size_t at = 0;
  forEachByteOf<','>(joined, 0, [&](std::size_t comma) {
    appendText(out, joined.substr(at, comma - at));
    appendText(out, ", ");
    at = comma + 1;
    return true;
  });
  appendLine(out, joined.substr(at));
  return false;
}

// Cuts a row kept joined by "," (the result block's form) into `cells`, from
// byte `at` of it on, until `cells` holds `wanted` of them or the row ends;
// returns where the cutting stopped (past the row's end: one more than its
// size). Every comma splits: no cell holds one.
inline std::size_t cutJoinedCells(std::string_view row, std::size_t at, std::size_t wanted,
                                  std::vector<std::string_view>& cells) {
  forEachByteOf<','>(row, at, [&](std::size_t comma) {
    cells.push_back(row.substr(at, comma - at));
    at = comma + 1;
    return cells.size() < wanted;
  });
  if (cells.size() < wanted) {
    cells.push_back(row.substr(at));
    at = row.size() + 1;
  }
  return at;
}

// A block of whole lines (each "\n"-ended) read back as a table.
// REQUIRES: the block outlives the table and stays unchanged meanwhile.
struct LinesTable {
  OffsetArray starts;
  TextTable table;

  LinesTable() = default;
  LinesTable(std::span<const std::string_view> names, const PodBuffer<char>& lines) {
    read(names, lines);
  }
  // The table of `lines` in place of the one before, in the room its line
  // starts took: blocks read one after another take it once.
  void read(std::span<const std::string_view> names, const PodBuffer<char>& lines) {
    const std::string_view text(lines.data(), lines.size());
    // Counted first: grown a line at a time, the starts of a block of
    // megabytes were copied a dozen times over.
    starts.clear();
    starts.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    std::size_t longest = 0;
    std::size_t at = 0;
    forEachByteOf<'\n'>(text, 0, [&](std::size_t newline) {
      starts.push_back(at);
      longest = std::max(longest, newline - at);
      at = newline + 1;
      return true;
    });
    // The text keeps its last line break: a "\r" before it is then read as
    // part of the break, as it was written.
    table = TextTable(names, text, starts.view(0, starts.size()), longest);
  }
};

}  // namespace reljoiner

#endif  // RELJOINER_QUERY_LINES_TABLE_H_
