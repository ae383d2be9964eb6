#include "textio/input_reader.h"

#include <algorithm>
#include <utility>

#include "base/line_break.h"
#include "textio/newlines.h"
#include "textio/trunc.h"

namespace reljoiner {

namespace {

// Hands out the input's lines one by one, as views.
class Lines {
 public:
  explicit Lines(std::string_view text, std::size_t from) : text_(text), pos_(from) {}

  // Where the next line starts.
  std::size_t pos() const { return pos_; }
  void skipTo(std::size_t pos) { pos_ = pos; }

  // Returns false when the input has no more characters.
  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const std::string_view rest = text_.substr(pos_);
    const auto newline = rest.find('\n');
    if (newline == std::string_view::npos) {
      line = rest;
      pos_ = text_.size();
      return true;
    }
    line = rest.substr(0, lineEnd(rest, 0, newline));
    pos_ += newline + 1;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_;
};

struct Section {
  std::size_t rowsEnd;      // the end of the last row's line, without its break
  std::size_t next;         // where the input goes on after the section
  std::size_t longestLine;  // the length of its longest row line
};

// Finds the rows of the section whose first row line starts at `from`: every
// line up to the first empty one (which the section takes) or the end.
Section scanRows(std::string_view text, std::size_t from, OffsetArray& starts) {
  std::size_t line = from;
  std::size_t rowsEnd = from;
  std::size_t next = text.size();
  std::size_t longest = 0;
  const auto endOfLine = [&](std::size_t newline) {
    const std::size_t end = lineEnd(text, line, newline);
    if (end == line) {
      next = newline + 1;
      return false;
    }
    starts.push_back(line - from);
    rowsEnd = end;
    longest = newline - line > longest ? newline - line : longest;
    line = newline + 1;
    return true;
  };
  if (!forEachNewline(text, from, endOfLine) && line < text.size()) {
    starts.push_back(line - from);  // the last line, without a line break
    rowsEnd = text.size();
    longest = std::max(longest, text.size() - line);
  }
  return {rowsEnd, next, longest};
}

QueryTables malformed() {
  QueryTables result;
  result.status = ReadStatus::kMalformed;
  return result;
}

// Where a table's parts are in the shared lists, until those stop growing.
struct TableParts {
  std::size_t firstName;
  std::size_t names;
  std::string_view rows;
  std::size_t firstStart;
  std::size_t starts;
  std::size_t longestLine;
};

// Cuts everything through the first "(" (when there is one) and then the last
// character, normally the closing ")". "R(" leaves an empty list.
std::string_view columnList(std::string_view header) {
  const auto open = header.find('(');
  if (open != std::string_view::npos) header.remove_prefix(open + 1);
  if (!header.empty()) header.remove_suffix(1);
  return header;
}

}  // namespace

QueryTables readQuery(std::string_view input) {
  // A "\r" that is the input's last byte belongs to its line break.
  input = input.substr(0, lineEnd(input, 0, input.size()));

  const auto open = input.find('(');
  if (open == std::string_view::npos) return malformed();
  const auto close = input.find(')', open + 1);
  if (close == std::string_view::npos) return malformed();
  const std::string_view list = input.substr(open + 1, close - open - 1);
  const auto count = static_cast<std::size_t>(std::count(list.begin(), list.end(), ',')) + 1;

  // Tables are made as their sections are found, not all up front: a header
  // naming a million tables in a small file must not claim the memory first.
  QueryTables result;
  std::vector<TableParts> parts;
  std::vector<std::string_view> fields;
  std::string_view line;
  Lines lines(input, close + 1);
  while (parts.size() < count) {
    do {
      if (!lines.next(line)) return malformed();
    } while (line.empty());
    const std::size_t columns = trunc(columnList(line), fields);
    const std::size_t firstName = result.names.size();
    result.names.insert(result.names.end(), fields.begin(),
                        fields.begin() + static_cast<std::ptrdiff_t>(columns));

    const std::size_t first = lines.pos();
    const std::size_t firstStart = result.lineStarts.size();
    const Section section = scanRows(input, first, result.lineStarts);
    lines.skipTo(section.next);
    parts.push_back({firstName, columns, input.substr(first, section.rowsEnd - first), firstStart,
                     result.lineStarts.size() - firstStart, section.longestLine});
  }
  // The lists grew by doubling; a query of very many tables would keep up to
  // as much again unused for the whole run. Only now that they are done can
  // the tables point into them.
  result.names.shrink_to_fit();
  result.lineStarts.shrinkToFit();
  result.tables.reserve(parts.size());
  for (const TableParts& p : parts) {
    result.tables.emplace_back(
        std::span<const std::string_view>(result.names.data() + p.firstName, p.names), p.rows,
        result.lineStarts.view(p.firstStart, p.starts), p.longestLine);
  }
  return result;
}

}  // namespace reljoiner
