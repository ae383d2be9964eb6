#include "textio/input_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "textio/byte_io.h"
#include "textio/input_text.h"
#include "textio/table_io.h"

namespace reljoiner {
namespace {

struct TableDump {
  std::vector<std::string> cols;
  std::vector<std::vector<std::string>> rows;
  bool operator==(const TableDump&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TableDump& t) {
  out << "cols{";
  for (const auto& c : t.cols) out << '"' << c << "\" ";
  out << "} rows{";
  for (const auto& r : t.rows) {
    out << "(";
    for (const auto& c : r) out << '"' << c << "\" ";
    out << ")";
  }
  return out << "}";
}

std::string fixture(const std::string& name) {
  std::ifstream in(testing_util::sourceDir() / "tests/textio/fixtures" / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Read {
  ReadStatus status;
  std::vector<TableDump> tables;
};

// Reads `text` as the program does: whole, through a source that hands it
// over `chunk` bytes at a time (0: at once).
Read readText(const std::string& text, std::size_t chunk = 0) {
  StringSource source(text, chunk);
  const InputText input = InputText::read(source);
  EXPECT_FALSE(input.readFailed());
  const QueryTables q = readQuery(input.text());
  Read read{q.status, {}};
  for (const TextTable& t : q.tables) {
    TableDump d{{t.getCols().begin(), t.getCols().end()}, {}};
    const Table copy = toTable(t);
    for (std::size_t r = 0; r < copy.rowCount(); ++r) d.rows.push_back(copy.getRow(r));
    read.tables.push_back(d);
  }
  return read;
}

std::vector<TableDump> dump(const std::string& text) { return readText(text).tables; }

const std::vector<TableDump> kExample = {
    {{"A", "B"}, {{"1", "x"}, {"2", "y"}}},
    {{"B", "C"}, {{"x", "10"}, {"y", "20"}, {"z", "30"}}},
};

struct ReaderCase {
  std::string fixture;
  std::vector<TableDump> tables;
};

TEST(InputReaderTest, Fixtures) {
  const std::vector<ReaderCase> cases = {
      {"example.txt", kExample},
      {"blank_lines.txt", {{{"A"}, {{"a"}}}, {{"B"}, {{"b"}}}}},
      // The empty line ends R; the next line that is not empty is the next
      // table header, here one without "(".
      {"empty_line_ends_section.txt", {{{"A"}, {{"a1"}}}, {{"a"}, {{"S(B)"}, {"b1"}}}}},
      // A line of spaces is not empty: it is a row.
      {"spaces_only_line.txt", {{{"A", "B"}, {{"1", "x"}, {"   ", ""}, {"2", "y"}}}}},
      // Text after ")" on the query line is the first table header.
      {"text_after_query.txt", {{{"A"}, {}}, {{"A", "B"}, {{"1", "x"}}}}},
      {"header_without_paren.txt", {{{"AB"}, {{"1"}}}}},
      {"header_char_after_paren.txt", {{{"A", "B)"}, {{"1", "2"}}}}},
      {"empty_query_list.txt", {{{"A"}, {{"a"}}}}},
      // Missing cells are empty; items past the last column are dropped.
      {"short_and_long_rows.txt",
       {{{"A", "B", "C"}, {{"1", "", ""}, {"1", "2", "3"}, {"1", "2", ""}, {"", "", ""}}}}},
      {"header_open_paren_last.txt", {{{""}, {{"x"}}}}},
      {"header_spans_lines.txt", {{{"A"}, {{"a"}}}, {{"B"}, {{"b"}}}}},
      {"header_is_last_line.txt", {{{"A", "B"}, {}}}},
      {"trailing_text_ignored.txt", {{{"A"}, {{"a"}}}}},
  };
  for (const auto& c : cases) {
    const std::string text = fixture(c.fixture);
    for (const std::size_t chunk : {0, 1, 5}) {
      SCOPED_TRACE(testing::Message() << c.fixture << " read in chunks of " << chunk);
      const Read read = readText(text, chunk);
      ASSERT_EQ(read.status, ReadStatus::kOk);
      EXPECT_EQ(read.tables, c.tables);
    }
  }
}

TEST(InputReaderTest, LastRowWithoutLineBreakIsKept) {
  std::string text = fixture("example.txt");
  text.pop_back();
  EXPECT_EQ(dump(text), kExample);
}

TEST(InputReaderTest, WindowsLineBreaks) {
  std::string crlf;
  for (const char ch : fixture("example.txt")) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  EXPECT_EQ(dump(crlf), kExample);
  crlf.pop_back();  // ends in a lone "\r" now
  EXPECT_EQ(dump(crlf), kExample);
}

// How lines end, shown through the rows of a one-column table.
TEST(InputReaderTest, LineBreaks) {
  struct Case {
    std::string rows;
    std::vector<std::vector<std::string>> expected;
  };
  const std::string big(3 << 20, 'x');  // longer than any read
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {{"a"}}},
      {"a\n", {{"a"}}},
      {"a\nb", {{"a"}, {"b"}}},
      {"a\n\nb\n", {{"a"}}},  // the empty line ends the section
      {"a\r\nb\r\n", {{"a"}, {"b"}}},
      {"a\r", {{"a"}}},        // a last "\r" belongs to the line break
      {"a\rb\n", {{"a\rb"}}},  // a lone "\r" is text
      {"a\r\r\n", {{"a\r"}}},  // only one "\r" goes
      {"a\r\r", {{"a\r"}}},
      {"a\r\n\r\nb", {{"a"}}},
      {big + "\n" + big + "y", {{big}, {big + "y"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.rows.substr(0, 20) << '"');
    const std::string text = "Q(R)\nR(A)\n" + c.rows;
    for (const std::size_t chunk : {0, 1, 4096}) {
      if (chunk == 1 && c.rows.size() > 100) continue;
      const Read read = readText(text, chunk);
      ASSERT_EQ(read.status, ReadStatus::kOk);
      ASSERT_EQ(read.tables.size(), 1u);
      EXPECT_TRUE(read.tables[0].rows == c.expected);
    }
  }
}

TEST(InputReaderTest, OneSpaceAfterTheQueryIsAHeaderWithAnEmptyName) {
  const Read read = readText("Q(R, S) \n\nR(A)\na\n");
  ASSERT_EQ(read.status, ReadStatus::kOk);
  EXPECT_EQ(read.tables, (std::vector<TableDump>{{{""}, {}}, {{"A"}, {{"a"}}}}));
}

TEST(InputReaderTest, MalformedInputIsReportedNotHung) {
  for (const char* name : {"empty.txt", "no_open_paren.txt", "no_close_paren.txt",
                           "missing_section.txt", "no_section_at_all.txt"}) {
    SCOPED_TRACE(name);
    const Read read = readText(fixture(name));
    EXPECT_EQ(read.status, ReadStatus::kMalformed);
    EXPECT_TRUE(read.tables.empty());
  }
}

TEST(InputReaderTest, NoLimitOnTablesColumnsOrRows) {
  constexpr int kTables = 25;
  constexpr int kCols = 80;
  constexpr int kRows = 12000;
  std::string text = "Q(";
  for (int t = 0; t < kTables; ++t) text += (t ? ", T" : "T") + std::to_string(t);
  text += ")\n";
  for (int t = 0; t < kTables; ++t) {
    text += "\nT(";
    for (int c = 0; c < kCols; ++c) text += (c ? ", c" : "c") + std::to_string(c);
    text += ")\n";
    const int rows = t == 0 ? kRows : 1;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < kCols; ++c) text += (c ? "," : "") + std::to_string(r);
      text += "\n";
    }
  }
  const QueryTables q = readQuery(text);
  ASSERT_EQ(q.status, ReadStatus::kOk);
  ASSERT_EQ(q.tables.size(), std::size_t{kTables});
  const Table big = toTable(q.tables[0]);
  ASSERT_EQ(big.colNum(), std::size_t{kCols});
  ASSERT_EQ(big.rowCount(), std::size_t{kRows});
  EXPECT_EQ(big.getCols().back(), "c79");
  EXPECT_EQ(big.cell(kRows - 1, kCols - 1), std::to_string(kRows - 1));
}

// The reading tells how far it has got as it goes (the echo beside it lets
// the input go behind both): to within a megabyte of its last row, and
// never past what it has read.
TEST(InputReaderTest, TellsHowFarItHasGot) {
  std::string text = "Q(R, S)\nR(A)\n";
  while (text.size() < (3 << 20)) text += std::to_string(text.size()) + "\n";
  const std::size_t rowsEnd = text.size();
  text += "\nS(A)\n1\n";
  std::atomic<std::uint64_t> reached{0};
  ReadLimits limits;
  limits.reached = &reached;
  ASSERT_EQ(readQuery(text, nullptr, limits).status, ReadStatus::kOk);
  EXPECT_GE(reached.load(), rowsEnd - (1 << 20) - 16);
  EXPECT_LE(reached.load(), rowsEnd);
}

// The tables point into lists their QueryTables holds (names, line starts):
// moved into another QueryTables, as the run does with its result, and the
// original gone, they read as before. Under the sanitizers, a table left
// pointing into the old lists fails here.
TEST(InputReaderTest, TablesStayValidWhenTheirQueryIsMoved) {
  const std::string input = "Q(R, S, T)\nR(A, B)\n1,x\n2,y\n\nS(B, C)\nx,10\n\nT(C)\n10\n20\n";
  QueryTables kept = readQuery("Q(Z)\nZ(Q)\nq\n");  // replaced below
  {
    QueryTables read = readQuery(input);
    ASSERT_EQ(read.status, ReadStatus::kOk);
    kept = std::move(read);
  }
  QueryTables moved(std::move(kept));
  ASSERT_EQ(moved.tables.size(), 3u);
  const std::vector<std::vector<std::string>> names = {{"A", "B"}, {"B", "C"}, {"C"}};
  const std::vector<std::size_t> rows = {2, 1, 2};
  for (std::size_t t = 0; t < 3; ++t) {
    SCOPED_TRACE(t);
    const TextTable& table = moved.tables[t];
    EXPECT_EQ(std::vector<std::string>(table.getCols().begin(), table.getCols().end()), names[t]);
    EXPECT_EQ(table.rowCount(), rows[t]);
  }
  EXPECT_EQ(toTable(moved.tables[0]).getRow(1), (std::vector<std::string>{"2", "y"}));
  EXPECT_EQ(toTable(moved.tables[2]).getRow(1), (std::vector<std::string>{"20"}));
}

// Names gathered out of the input are the names read in place, byte for
// byte (the blanks a header's commas leave trimmed, an empty name, names
// repeated), and no longer point into the input; names past the bytes
// allowed stay where they are. Moved, the query's tables still read them.
TEST(InputReaderTest, GatheredNamesAreTheNamesReadInPlace) {
  const std::string input =
      "Q(R, S, T)\nR(A,  B, , A)\n1,x,,1\n\nS(B,C\r)\nx,10\n\nT( C, \xc3\xa9)\n10,e\n";
  const QueryTables inPlace = readQuery(input);
  ASSERT_EQ(inPlace.status, ReadStatus::kOk);
  std::uint64_t bytes = 0;
  for (const std::string_view name : inPlace.names) bytes += name.size();
  const auto inInput = [&](std::string_view name) {
    return name.data() >= input.data() && name.data() < input.data() + input.size();
  };
  for (const std::uint64_t most : {bytes, bytes + 100, bytes - 1}) {
    SCOPED_TRACE(most);
    QueryTables read = readQuery(input, nullptr, {.gatheredNameBytes = most});
    const QueryTables gathered(std::move(read));
    ASSERT_EQ(gathered.status, ReadStatus::kOk);
    ASSERT_EQ(gathered.tables.size(), inPlace.tables.size());
    for (std::size_t t = 0; t < gathered.tables.size(); ++t) {
      const auto names = gathered.tables[t].getCols();
      const auto expected = inPlace.tables[t].getCols();
      ASSERT_EQ(std::vector<std::string_view>(names.begin(), names.end()),
                std::vector<std::string_view>(expected.begin(), expected.end()));
      for (const std::string_view name : names) {
        if (!name.empty()) {
          EXPECT_EQ(inInput(name), most < bytes) << name;
        }
      }
    }
  }
}

// The bytes under a table rewritten after it was read (a mapped file changed
// by another process): reading a row stops within the longest line found,
// instead of scanning on for a line break that is no longer there.
TEST(InputReaderTest, RowsOverRewrittenBytesStayWithinTheLongestLine) {
  std::string input = "Q(R)\n\nR(A, B)\n";
  for (int i = 0; i < 1000; ++i) input += std::to_string(i) + ",x\n";
  const QueryTables q = readQuery(input);
  ASSERT_EQ(q.tables.size(), 1u);
  std::fill(input.begin(), input.end(), '\0');
  TextTable::Reader reader(q.tables[0]);
  for (std::size_t r = 0; r < q.tables[0].rowCount(); ++r) {
    const auto cells = reader.read(r);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_LE(cells[0].size() + cells[1].size(), std::string("999,x").size() + 1);
  }
}

// A row read for its first cells only (a key) and then whole, or the other
// way round, in any order and over and over: every read gives the row's own
// cells as far as it asked, whatever was read before.
TEST(InputReaderTest, ReadingARowsFirstCellsOnly) {
  const std::vector<std::vector<std::string>> rows = {
      {"a", "b", "c"}, {"a", "", ""},    // a short row: its missing cells are empty
      {"x", "y", "z"}, {"p", "q", "r"},  // with "\r\n" below
      {"1", "2", "3"},                   // more items than columns below
  };
  const std::string input = "Q(R)\nR(A, B, C)\na,b,c\na\nx, y,z\r\np,q,r\r\n1,2,3,4,5\n";
  const QueryTables q = readQuery(input);
  ASSERT_EQ(q.tables.size(), 1u);
  ASSERT_EQ(q.tables[0].rowCount(), rows.size());
  TextTable::Reader reader(q.tables[0]);
  // A reader holds room for no more cells than it was asked for, and a
  // short row's missing cells are filled only as far as they were asked for:
  // reading a key costs the key, not the header's width.
  EXPECT_EQ(reader.readAt(q.tables[0].handle(1), 1).size(), 1u);
  std::vector<std::string_view> room(3, "untouched");
  EXPECT_EQ(q.tables[0].readInto(q.tables[0].handle(1), room, 2), 2u);
  EXPECT_EQ(room, (std::vector<std::string_view>{"a", "", "untouched"}));
  const std::vector<std::size_t> asks = {1, 3, 2, 1, 3, 3, 2, 2, 1};
  for (const std::size_t first : asks) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (const std::size_t columns : {first, std::size_t{3}, std::size_t{1}}) {
        SCOPED_TRACE(testing::Message() << "row " << r << ", " << columns << " columns");
        const auto cells = reader.readAt(q.tables[0].handle(r), columns);
        ASSERT_GE(cells.size(), columns);
        for (std::size_t c = 0; c < columns; ++c) EXPECT_EQ(cells[c], rows[r][c]) << c;
      }
    }
  }
}

// Cells read from far into a row, their cells before skipped (from the
// line's start, or from where the row's last such read found its first
// cell), in any order with reads of the row's first cells and of other
// rows: every read gives the row's own cells in its range, a short row's
// missing ones empty.
TEST(InputReaderTest, ReadingARowsCellsFromFarIn) {
  constexpr std::size_t kColumns = 40;
  std::string input = "Q(R)\nR(";
  for (std::size_t c = 0; c < kColumns; ++c) input += (c > 0 ? ", C" : "C") + std::to_string(c);
  input += ")\n";
  std::vector<std::vector<std::string>> rows;
  for (const std::size_t held : {kColumns, std::size_t{3}, std::size_t{20}, kColumns + 5}) {
    std::vector<std::string> row;
    for (std::size_t c = 0; c < held; ++c) {
      row.push_back(std::string(c % 5, 'x') + std::to_string(c + rows.size()));
      input += (c > 0 ? (c % 3 == 0 ? ", " : ",") : "") + row.back();
    }
    input += rows.size() == 2 ? "\r\n" : "\n";
    row.resize(kColumns);
    rows.push_back(row);
  }
  const QueryTables q = readQuery(input);
  ASSERT_EQ(q.tables.size(), 1u);
  const TextTable& table = q.tables[0];
  ASSERT_EQ(table.rowCount(), rows.size());
  TextTable::Reader reader(table);
  // Each row's mark, kept from read to read of the row, further in or not.
  std::vector<TextTable::CellMark> marks(rows.size());
  std::mt19937 rng(40);
  for (int i = 0; i < 2000; ++i) {
    const std::size_t r = rng() % rows.size();
    const std::size_t from = rng() % kColumns;
    const std::size_t to = from + 1 + rng() % (kColumns - from);
    SCOPED_TRACE(testing::Message() << "row " << r << ", [" << from << ", " << to << ")");
    const std::uint32_t kind = rng() % 4;
    const auto cells = kind == 0   ? reader.readAt(table.handle(r), to).subspan(from)
                       : kind == 1 ? reader.readRangeAt(table.handle(r), from, to)
                                   : reader.readRangeAt(table.handle(r), from, to, marks[r]);
    ASSERT_GE(cells.size(), to - from);
    for (std::size_t c = from; c < to; ++c) EXPECT_EQ(cells[c - from], rows[r][c]) << c;
  }
}

}  // namespace
}  // namespace reljoiner
