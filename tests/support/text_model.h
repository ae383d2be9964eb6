#ifndef RELJOINER_TESTS_SUPPORT_TEXT_MODEL_H_
#define RELJOINER_TESTS_SUPPORT_TEXT_MODEL_H_

// The input file's reading and the output file's echo written straight from
// the format's rules as the README states them, for tests and the fuzzer to
// hold the whole output against: no code shared with the program's reader,
// echo or writer (it includes none of their headers), plain strings, one
// pass per rule. With the join model (join_model.h) it gives the whole
// output file of a run:
//
//   text_model::output(input) == the echo, then the result block
//
// The rules: a line ends at "\n" or at the end of the input, and one "\r"
// right before that end belongs to the break. The echo is every line, each
// ended by "\n" (an input ending in a line break thus ends with an empty
// line). The query header's list, from the first "(" to the next ")", says
// by its commas how many tables follow; the rest of its last line is read
// as a line. Each table: empty lines skipped, then a header line, which
// loses everything through its first "(" and its last character; then one
// row per line up to an empty line or the end. Lists split at commas, one
// space after a comma dropped. A row short of its columns has empty cells;
// extra cells are dropped. A query header without "(" or ")", or an input
// that ends before every table has begun, is malformed: the output is the
// echo alone.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/join_model.h"

namespace reljoiner::text_model {

// The input's lines, each without its line break.
inline std::vector<std::string> linesOf(std::string_view input) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (;;) {
    const std::size_t newline = input.find('\n', at);
    std::string line(input.substr(
        at, newline == std::string_view::npos ? std::string_view::npos : newline - at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (newline == std::string_view::npos) return lines;
    at = newline + 1;
  }
}

inline std::string echo(std::string_view input) {
  std::string out;
  for (const std::string& line : linesOf(input)) out += line + "\n";
  return out;
}

// A list's items: split at every comma, one space after a comma dropped.
inline std::vector<std::string> itemsOf(std::string_view text) {
  std::vector<std::string> items(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ',') {
      items.back().push_back(text[i]);
      continue;
    }
    items.emplace_back();
    if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
  }
  return items;
}

struct Input {
  bool malformed = false;
  std::vector<join_model::ModelTable> tables;
};

inline Input read(std::string_view input) {
  Input result;
  const std::size_t open = input.find('(');
  const std::size_t close = open == std::string_view::npos ? open : input.find(')', open + 1);
  if (close == std::string_view::npos) {
    result.malformed = true;
    return result;
  }
  std::size_t count = 1;
  for (std::size_t i = open + 1; i < close; ++i) count += input[i] == ',' ? 1 : 0;
  // The lines from just after the ")" on. An input that ends in a line
  // break gives an empty last piece, which reads as the end does: it ends
  // a table, and no table begins at it.
  const std::vector<std::string> lines = linesOf(input.substr(close + 1));
  std::size_t at = 0;
  const std::size_t end = lines.size();
  for (std::size_t t = 0; t < count; ++t) {
    while (at < end && lines[at].empty()) ++at;
    if (at == end) {
      result.malformed = true;
      result.tables.clear();
      return result;
    }
    std::string header = lines[at++];
    const std::size_t paren = header.find('(');
    if (paren != std::string::npos) header.erase(0, paren + 1);
    if (!header.empty()) header.pop_back();
    join_model::ModelTable table;
    table.names = itemsOf(header);
    for (; at < end && !lines[at].empty(); ++at) {
      std::vector<std::string> row = itemsOf(lines[at]);
      row.resize(table.names.size());
      table.rows.push_back(std::move(row));
    }
    result.tables.push_back(std::move(table));
  }
  return result;
}

// The whole output file of a run over `input`: the echo, then (unless the
// input is malformed) the result block of its tables' fold.
inline std::string output(std::string_view input) {
  const Input read = text_model::read(input);
  std::string out = echo(input);
  if (!read.malformed) out += join_model::resultBlock(join_model::fold(read.tables));
  return out;
}

}  // namespace reljoiner::text_model

#endif  // RELJOINER_TESTS_SUPPORT_TEXT_MODEL_H_
