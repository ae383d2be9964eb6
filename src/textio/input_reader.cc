#include "textio/input_reader.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/byte_mask.h"
#include "base/line_break.h"
#include "table/key_hash.h"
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

// The separator a line seems written with where it has no comma: ";" or a
// tab (what spreadsheets export), or "" for neither.
std::string_view otherSeparator(std::string_view line) {
  if (line.find(',') != std::string_view::npos) return {};
  if (line.find(';') != std::string_view::npos) return ";";
  if (line.find('\t') != std::string_view::npos) return "\t";
  return {};
}

// Whether an item of the row line opens with a double quote, as a CSV file's
// quoted cell does.
bool opensAQuotedCell(std::string_view line) {
  if (!line.empty() && line.front() == '"') return true;
  for (std::size_t at = line.find(','); at != std::string_view::npos; at = line.find(',', at + 1)) {
    std::size_t item = at + 1;
    if (item < line.size() && line[item] == ' ') ++item;  // as trunc drops it
    if (item < line.size() && line[item] == '"') return true;
  }
  return false;
}

// A name without the blanks and line breaks around it, which the format
// lets a list or a header hold ("Q( R ,\n  S )", "R (A, B)").
std::string_view trimmed(std::string_view name) {
  constexpr std::string_view kBlank = " \t\r\n";
  const auto first = name.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return name.substr(first, name.find_last_not_of(kBlank) - first + 1);
}

// A table's name as a person may write it for the same table: trimmed, ASCII
// letters in one case, without a ".csv" suffix (the file it came from).
std::string tableKey(std::string_view name) {
  std::string key(trimmed(name));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::string_view kCsv = ".csv";
  if (key.size() > kCsv.size() && key.ends_with(kCsv)) key.resize(key.size() - kCsv.size());
  return key;
}

// An input in UTF-16 (a spreadsheet's "Unicode text"): a byte order mark, or
// a NUL in most of every other byte of its first line.
bool looksLikeUtf16(std::string_view input) {
  if (input.size() >= 2 &&
      ((input[0] == '\xff' && input[1] == '\xfe') || (input[0] == '\xfe' && input[1] == '\xff'))) {
    return true;
  }
  const std::string_view first = input.substr(0, std::min(input.find('\n'), std::size_t{64}));
  if (first.size() < 4) return false;
  // Most, not all: a letter past Latin-1 has a high byte of its own ("ő" is
  // 51 01 in UTF-16LE).
  for (const std::size_t parity : {std::size_t{0}, std::size_t{1}}) {
    std::size_t pairs = 0;
    std::size_t nuls = 0;
    for (std::size_t at = parity; at + 1 < first.size(); at += 2) {
      ++pairs;
      if (first[at] == '\0') ++nuls;
    }
    if (pairs >= 2 && 4 * nuls >= 3 * pairs) return true;
  }
  return false;
}

// What scanRowsChecked looks at in each row, and where it tells of slips.
struct RowCheck {
  Diagnostics* diagnostics;  // nullptr: nothing is checked
  std::string_view text;
  std::size_t columns;
  std::string_view table;  // the table's name

  // The row line [begin, end) has `items` items; `quoteAfterComma`: a
  // double quote follows one of its commas.
  void row(std::size_t begin, std::size_t end, std::size_t items, bool quoteAfterComma) const {
    // A cell in double quotes, a CSV file's quoting: looked for where it
    // costs a byte's test a row (the row's ends) or a comma (the byte after
    // each, already at hand as the commas are counted).
    if (diagnostics != nullptr && (items != columns || quoteAfterComma || text[end - 1] == ')' ||
                                   text[begin] == '"' || text[end - 1] == '"')) {
      slip(*diagnostics, begin, end, items);
    }
  }

  // The rare row that may be a slip.
  void slip(Diagnostics& notes, std::size_t begin, std::size_t end, std::size_t items) const {
    const std::string_view line = text.substr(begin, end - begin);
    if (items != columns) {
      const bool isShort = items < columns;
      // Why the count is off, where the row shows it: a file separated by
      // another character, or a CSV file's quoted cell split at its commas.
      const std::string_view separator = isShort ? otherSeparator(line) : std::string_view();
      const bool quotedCell = !isShort && opensAQuotedCell(line);
      const Slip kind = !separator.empty() ? Slip::kSeparator
                        : quotedCell       ? Slip::kQuotedCell
                        : isShort          ? Slip::kShortRow
                                           : Slip::kLongRow;
      if (notes.admit(kind)) {
        Diagnostic d;
        d.slip = kind;
        d.place = begin;
        d.table = noteText(table);
        d.count = items;
        d.of = columns;
        d.separator = separator;
        notes.note(std::move(d));
      }
    }
    // The right count, but a cell in double quotes: the quotes are part of
    // the cell, which then agrees with no unquoted one.
    if (items == columns && opensAQuotedCell(line) && notes.admit(Slip::kQuotedCell)) {
      Diagnostic d;
      d.slip = Slip::kQuotedCell;
      d.place = begin;
      d.table = noteText(table);
      d.count = items;
      d.of = columns;
      notes.note(std::move(d));
    }
    // A table header, as when the empty line before it is missing: a name,
    // "(", and ")" at the end, and no comma before the "(" (a row whose last
    // cell ends in a parenthesis, "Budapest (XI. ker.)", is data).
    const std::size_t open = line.find('(');
    if (!line.empty() && line.back() == ')' && open != std::string_view::npos && open > 0 &&
        line.substr(0, open).find(',') == std::string_view::npos &&
        notes.admit(Slip::kHeaderLikeRow)) {
      Diagnostic d;
      d.slip = Slip::kHeaderLikeRow;
      d.place = begin;
      d.table = noteText(table);
      d.names = {noteText(line)};
      notes.note(std::move(d));
    }
  }
};

// Where the rows' line starts go: kept while they stay within a cap, and
// only counted from the row that would pass it on, for every table.
class RowStarts {
 public:
  RowStarts(OffsetArray& starts, std::uint64_t capBytes) : starts_(starts), cap_(capBytes) {}

  void add(std::uint64_t start) {
    ++count_;
    if (!keeping_) return;
    if ((starts_.size() + 1) * sizeof(std::uint32_t) > cap_) {
      keeping_ = false;
      starts_ = OffsetArray();
      return;
    }
    starts_.push_back(start);
  }
  std::size_t count() const { return count_; }
  bool keeping() const { return keeping_; }

 private:
  OffsetArray& starts_;
  std::uint64_t cap_;
  std::size_t count_ = 0;
  bool keeping_ = true;
};

// Finds the rows of the section whose first row line starts at `from`: every
// line up to the first empty one (which the section takes) or the end. Each
// row is checked as it goes: its items are counted in the same pass over the
// bytes that finds its line break (commas and line breaks found 16 bytes at
// a time together).
Section scanRows(std::string_view text, std::size_t from, RowStarts& starts, const RowCheck& check,
                 std::atomic<std::uint64_t>* reached) {
  constexpr std::size_t kTellEvery = 1 << 20;
  std::size_t told = from;
  std::size_t line = from;
  std::size_t rowsEnd = from;
  std::size_t next = text.size();
  std::size_t longest = 0;
  std::size_t commas = 0;  // in the line so far
  bool quoted = false;     // a '"' right after one of them (or after ", ")
  // Ends the line at the "\n" at `newline`; false at the empty line that
  // ends the section.
  const auto endOfLine = [&](std::size_t newline) {
    const std::size_t end = lineEnd(text, line, newline);
    if (end == line) {
      next = newline + 1;
      return false;
    }
    starts.add(line - from);
    rowsEnd = end;
    longest = std::max(longest, newline - line);
    check.row(line, end, commas + 1, quoted);
    if (line - told >= kTellEvery && reached != nullptr) {
      reached->store(line, std::memory_order_relaxed);
      told = line;
    }
    commas = 0;
    quoted = false;
    line = newline + 1;
    return true;
  };
  // Line breaks and commas are found in one scan and taken in order.
  const bool stopped = forEachByteOf<'\n', ','>(text, from, [&](std::size_t p) {
    if (text[p] != ',') return endOfLine(p);
    ++commas;
    const std::size_t after = p + 1 < text.size() && text[p + 1] == ' ' ? p + 2 : p + 1;
    quoted |= after < text.size() && text[after] == '"';
    return true;
  });
  if (stopped) return {rowsEnd, next, longest};
  if (line < text.size()) {
    // The last line, without a line break.
    starts.add(line - from);
    rowsEnd = text.size();
    longest = std::max(longest, text.size() - line);
    check.row(line, text.size(), commas + 1, quoted);
  }
  return {rowsEnd, next, longest};
}

QueryTables malformed(Diagnostics* diagnostics, Diagnostic why) {
  if (diagnostics != nullptr) diagnostics->fail(std::move(why));
  QueryTables result;
  result.status = ReadStatus::kMalformed;
  return result;
}

// Notes a name that repeats among a table's column names, for a query of
// one table (the fold's plan finds them for the others as it pairs the
// columns).
void checkNames(std::span<const std::string_view> names, std::string_view table,
                std::uint64_t header, Diagnostics& diagnostics) {
  std::unordered_set<std::string_view, NameHash> seen;
  seen.reserve(names.size());
  for (const std::string_view name : names) {
    if (seen.insert(name).second) continue;
    if (diagnostics.admit(Slip::kRepeatedColumn)) {
      diagnostics.note(repeatedColumn(header, table, name));
    }
    return;
  }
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

// Copies the names into one block of their own and points them there,
// where they take at most `mostBytes`. A query of a hundred thousand tables
// of a hundred rows (81 MB) under a 48 MB group compared each table's names
// with those before it from the input's pages, which its passes had let
// go: they were faulted in again at random, for 290 s.
void gatherNames(QueryTables& query, std::uint64_t mostBytes) {
  std::uint64_t bytes = 0;
  for (const std::string_view name : query.names) bytes += name.size();
  if (bytes > mostBytes) return;
  query.nameBytes.resize(static_cast<std::size_t>(bytes));
  char* at = query.nameBytes.data();
  for (std::string_view& name : query.names) {
    std::copy(name.begin(), name.end(), at);
    name = std::string_view(at, name.size());
    at += name.size();
  }
}

}  // namespace

QueryTables readQuery(std::string_view input, Diagnostics* diagnostics, const ReadLimits& limits) {
  // A "\r" that is the input's last byte belongs to its line break.
  input = input.substr(0, lineEnd(input, 0, input.size()));
  if (diagnostics != nullptr && looksLikeUtf16(input) && diagnostics->admit(Slip::kUtf16)) {
    diagnostics->note({.slip = Slip::kUtf16, .place = 0});
  }

  const auto open = input.find('(');
  if (open == std::string_view::npos) {
    return malformed(diagnostics, {.fault = Fault::kNoOpen, .place = 0});
  }
  // A ")" before the first "(": the query header lacks its "(", and the
  // reader took the one of a later line (a table header's) for it. Its
  // names are then no query's, and are not held against the sections'.
  const auto earlyClose = input.substr(0, open).find(')');
  const bool headerOpened = earlyClose == std::string_view::npos;
  if (diagnostics != nullptr && !headerOpened && diagnostics->admit(Slip::kMissingOpen)) {
    diagnostics->note({.slip = Slip::kMissingOpen, .place = earlyClose, .places = {open}});
  }
  const auto close = input.find(')', open + 1);
  if (close == std::string_view::npos) {
    return malformed(diagnostics, {.fault = Fault::kNoClose, .place = open});
  }
  const std::string_view list = input.substr(open + 1, close - open - 1);
  const auto count = static_cast<std::size_t>(std::count(list.begin(), list.end(), ',')) + 1;
  // The query's names, to hold the sections' against.
  // Taken one at a time as the sections come, as trunc splits them: a list
  // of very many names costs no list of its own.
  std::string_view namesLeft = list;
  const auto nextQueryName = [&] {
    const auto comma = namesLeft.find(',');
    const std::string_view name = namesLeft.substr(0, comma);
    namesLeft.remove_prefix(comma == std::string_view::npos ? namesLeft.size() : comma + 1);
    if (!namesLeft.empty() && namesLeft.front() == ' ') namesLeft.remove_prefix(1);
    return name;
  };

  // Tables are made as their sections are found, not all up front: a header
  // naming a million tables in a small file must not claim the memory first.
  QueryTables result;
  RowStarts starts(result.lineStarts, limits.lineStartBytes);
  std::vector<TableParts> parts;
  std::vector<std::string_view> fields;
  // Sections named otherwise than the query names them, told once all
  // sections are known.
  struct Mismatch {
    std::size_t k;
    std::size_t header;
    std::string_view queryName;
    std::string_view table;
  };
  std::vector<Mismatch> mismatches;
  std::string_view line;
  Lines lines(input, close + 1);
  while (parts.size() < count) {
    do {
      if (!lines.next(line)) {
        // The first few headers' places, then how many more, as the
        // warnings are told.
        const std::size_t shown = std::min(parts.size(), Diagnostics::kShown);
        result.headerStarts.resize(shown);
        Diagnostic d;
        d.fault = Fault::kEndedEarly;
        d.place = input.empty() ? 0 : input.size() - 1;
        d.places = std::move(result.headerStarts);
        d.count = parts.size();
        d.of = count;
        d.more = parts.size() - shown;
        return malformed(diagnostics, std::move(d));
      }
    } while (line.empty());
    const std::size_t header = static_cast<std::size_t>(line.data() - input.data());
    result.headerStarts.push_back(header);
    result.tableNames.push_back(tableNameOf(line));
    const std::size_t columns = trunc(columnList(line), fields);
    const std::size_t firstName = result.names.size();
    result.names.insert(result.names.end(), fields.begin(),
                        fields.begin() + static_cast<std::ptrdiff_t>(columns));

    const std::size_t first = lines.pos();
    const std::size_t firstStart = starts.count();
    const std::string_view table = tableNameOf(line);
    if (diagnostics != nullptr) {
      const std::size_t k = parts.size();
      const std::string_view queryName = nextQueryName();
      if (headerOpened && trimmed(queryName) != trimmed(table)) {
        mismatches.push_back({k, header, queryName, table});
      }
      const std::string_view separator = otherSeparator(columnList(line));
      if (columns == 1 && !separator.empty() && diagnostics->admit(Slip::kSeparator)) {
        Diagnostic d;
        d.slip = Slip::kSeparator;
        d.place = header;
        d.table = noteText(table);
        d.names = {noteText(fields[0])};
        d.separator = separator;
        d.count = 0;  // a header, not a row
        diagnostics->note(std::move(d));
      }
      if (count == 1) {
        checkNames(std::span<const std::string_view>(fields.data(), columns), table, header,
                   *diagnostics);
      }
    }
    const Section section = scanRows(input, first, starts,
                                     RowCheck{diagnostics, input, columns, table}, limits.reached);
    lines.skipTo(section.next);
    parts.push_back({firstName, columns, input.substr(first, section.rowsEnd - first), firstStart,
                     starts.count() - firstStart, section.longestLine});
  }
  if (diagnostics != nullptr && !mismatches.empty()) {
    // Told only where the query's name is another section's (ignoring case
    // and a ".csv" suffix): the sections taken in an order the query does
    // not mean. A name that differs only so, or names no section, is the
    // same table to the person who wrote it.
    std::vector<std::string> sections;
    sections.reserve(result.tableNames.size());
    for (const std::string_view name : result.tableNames) sections.push_back(tableKey(name));
    std::sort(sections.begin(), sections.end());
    for (const Mismatch& m : mismatches) {
      const std::string key = tableKey(m.queryName);
      if (key == tableKey(m.table) || !std::binary_search(sections.begin(), sections.end(), key)) {
        continue;
      }
      if (!diagnostics->admit(Slip::kNameMismatch)) continue;
      Diagnostic d;
      d.slip = Slip::kNameMismatch;
      d.place = m.header;
      d.join = m.k + 1;
      d.names = {noteText(m.queryName)};
      d.table = noteText(m.table);
      diagnostics->note(std::move(d));
    }
  }
  if (diagnostics != nullptr) {
    // Anything but empty lines after the last section read.
    std::size_t rest = 0;
    while (lines.next(line)) {
      if (line.empty()) continue;
      rest = static_cast<std::size_t>(line.data() - input.data());
      if (diagnostics->admit(Slip::kUnreadSections)) {
        diagnostics->note({.slip = Slip::kUnreadSections, .place = rest, .count = count});
      }
      break;
    }
  }
  if (limits.gatheredNameBytes > 0) gatherNames(result, limits.gatheredNameBytes);
  // The lists grew by doubling; a query of very many tables would keep up to
  // as much again unused for the whole run. Only now that they are done can
  // the tables point into them.
  result.names.shrink_to_fit();
  result.headerStarts.shrink_to_fit();
  result.tableNames.shrink_to_fit();
  result.lineStarts.shrinkToFit();
  result.tables.reserve(parts.size());
  for (const TableParts& p : parts) {
    const std::span<const std::string_view> names(result.names.data() + p.firstName, p.names);
    if (starts.keeping()) {
      result.tables.emplace_back(names, p.rows, result.lineStarts.view(p.firstStart, p.starts),
                                 p.longestLine);
    } else {
      result.tables.push_back(TextTable::inOrderOnly(names, p.rows, p.starts, p.longestLine));
    }
  }
  return result;
}

}  // namespace reljoiner
