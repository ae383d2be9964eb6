#include "query/partitioned_join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/memory_budget.h"
#include "query/query.h"
#include "support/filling_sink.h"
#include "support/join_model.h"
#include "support/limit_for.h"
#include "support/same_text.h"
#include "support/test_files.h"
#include "table/join_testing.h"
#include "textio/byte_io.h"
#include "textio/input_reader.h"
#include "textio/input_text.h"
#include "textio/result_writer.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

#include "port/file.h"
#include "port/memory.h"
#endif

namespace reljoiner {
namespace {

using testing_util::TempDir;

// A table of the input as the model takes it: every cell as the reader cuts
// it (the reader has tests of its own; here the join is under test).
join_model::ModelTable modelOf(const TextTable& table) {
  join_model::ModelTable model;
  for (const std::string_view name : table.getCols()) model.names.emplace_back(name);
  TextTable::Reader reader(table);
  for (std::size_t r = 0; r < table.rowCount(); ++r) {
    std::vector<std::string> row;
    for (const std::string_view cell : reader.read(r)) row.emplace_back(cell);
    model.rows.push_back(std::move(row));
  }
  return model;
}

// Two tables of random text: names from a few, some repeated within a table
// (their cells must then agree), cells from a few values so that keys repeat
// (a partition of one key's rows), rows short of their columns and past
// them, "\r\n" breaks, a cell ending in "\r" (data, not a break) and one
// space after a comma (dropped) or two (one kept).
std::string randomInput(std::mt19937& rng, std::size_t tables = 2) {
  static const std::vector<std::string> kNames = {"A", "B", "C", "D"};
  static const std::vector<std::string> kValues = {"0", "1", " 1", "", "x\r", "long value 7"};
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::string text = "Q(";
  for (std::size_t t = 0; t < tables; ++t) text += (t > 0 ? ", T" : "T") + std::to_string(t);
  text += ")\n";
  for (std::size_t t = 0; t < tables; ++t) {
    const std::string table = "T" + std::to_string(t);
    const std::string lineBreak = pick(3) == 0 ? "\r\n" : "\n";
    const std::size_t columns = 1 + pick(4);
    text += "\n" + table + "(";
    for (std::size_t c = 0; c < columns; ++c) text += (c > 0 ? ", " : "") + kNames[pick(4)];
    text += ")" + lineBreak;
    const std::size_t rows = pick(tables > 2 ? 12 : 40);
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t items = 1 + (pick(4) + columns) % (columns + 2);
      for (std::size_t k = 0; k < items; ++k) {
        if (k > 0) text += pick(4) == 0 ? ", " : ",";
        text += kValues[pick(kValues.size())];
      }
      text += lineBreak;
    }
  }
  return text;
}

struct Shape {
  const char* name;
  PartitionShape shape;
};

// From one partition and slices as large as the input, to one row a slice,
// a record a buffer and a row a block of the left.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> kShapes = {
      {"one partition, whole", {1, 1 << 20, 1 << 16, 1 << 20, 1 << 20, 64 << 20, 1 << 16}},
      {"two partitions", {2, 1 << 20, 64, 1 << 20, 64, 64 << 20, 64}},
      {"eight partitions, small slices", {8, 16, 1, 32, 1, 1 << 16, 1}},
      {"a row a slice and a block", {4, 1, 1, 1, 1, 1 << 10, 1}},
  };
  return kShapes;
}

// What partitionedJoin (or crossProductInOrder) writes for the two tables,
// the result's header included.
std::string partitionedBlock(const std::vector<TextTable>& tables, const PartitionShape& shape,
                             const std::string& folder, QueryStatus* status = nullptr,
                             bool uncached = false) {
  const JoinColumns columns(nameViews(tables[0].getCols()), nameViews(tables[1].getCols()));
  StringSink out;
  ResultWriter writer(out);
  std::vector<std::string_view> kept;
  for (const std::size_t u : columns.kept) kept.push_back(tables[1].getCols()[u]);
  writer.header(tables[0].getCols(), kept);
  TextTableRows left(tables[0]);
  SpillFolder spill(folder, uncached);
  const PartitionedOutcome outcome =
      columns.leftGroups.empty()
          ? crossProductInOrder(left, tables[1], columns.kept, 64, writer, out)
          : partitionedJoin(left, tables[1], columns, shape, spill, writer, out);
  if (status != nullptr) *status = outcome.status;
  return out.text;
}

// The two-table query `text` joined by way of the disk in every shape, its
// tables keeping their line starts or not (`inOrder`): the model's result
// block, byte for byte.
void expectEveryShapeGivesTheModel(const std::string& text, bool inOrder,
                                   const std::string& folder) {
  const QueryTables query = readQuery(text);
  ASSERT_EQ(query.status, ReadStatus::kOk);
  const std::string expected =
      join_model::resultBlock(join_model::join(modelOf(query.tables[0]), modelOf(query.tables[1])));
  std::vector<TextTable> tables;
  for (const TextTable& t : query.tables) tables.push_back(inOrder ? t.inOrderOnly() : t);
  for (const bool uncached : {false, true}) {
    for (const Shape& shape : shapes()) {
      SCOPED_TRACE(testing::Message() << shape.name << (uncached ? ", uncached" : ""));
      ASSERT_TRUE(testing_util::sameText(
          partitionedBlock(tables, shape.shape, folder, nullptr, uncached), expected));
    }
  }
}

// The join by way of the disk gives the model's result block byte for byte,
// in every shape, whether the tables keep their line starts or not; and
// leaves nothing in its folder.
TEST(PartitionedJoinTest, MatchesTheModel) {
  TempDir tmp;
  std::mt19937 rng(3701);
  for (int i = 0; i < 600; ++i) {
    const std::string text = randomInput(rng);
    SCOPED_TRACE(testing::Message() << "case " << i << ":\n" << text);
    // Every third case with every key of one hash: one partition, and each
    // key compared with every other.
    std::optional<join_testing::EveryKeyCollides> collide;
    if (i % 3 == 2) collide.emplace();
    expectEveryShapeGivesTheModel(text, i % 2 == 1, tmp.path().string());
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// Keys of many shared columns (and of a few) over rows that hold a few of
// their cells, the two sides' columns in different orders: a left row is
// filed as far as it goes, its missing cells read back empty, and a cell
// ending in "\r" last on its line is not taken for part of the break.
TEST(PartitionedJoinTest, WideKeysOfShortRowsMatchTheModel) {
  TempDir tmp;
  std::mt19937 rng(3703);
  static const std::vector<std::string> kValues = {"1", " 1", "", "", "x\r"};
  const auto table = [&](const std::string& name, std::vector<std::string> columns) {
    std::shuffle(columns.begin(), columns.end(), rng);
    std::string text = "\n" + name + "(";
    for (std::size_t c = 0; c < columns.size(); ++c) text += (c > 0 ? ", " : "") + columns[c];
    text += ")\n";
    for (int r = 0; r < 30; ++r) {
      // Short rows, and whole ones, whose middle cells may end in "\r".
      const std::size_t items = rng() % 2 == 0 ? columns.size() : 1 + rng() % 3;
      std::string line;
      for (std::size_t k = 0; k < items; ++k) {
        line += (k > 0 ? "," : "") + kValues[rng() % kValues.size()];
      }
      text += (line.empty() ? "," : line) + "\n";
    }
    return text;
  };
  for (int i = 0; i < 40; ++i) {
    const std::size_t shared = i % 2 ? join_detail::KeyColumns::kManyKeys + 6 : 3;
    std::vector<std::string> keys;
    for (std::size_t c = 0; c < shared; ++c) keys.push_back("K" + std::to_string(c));
    std::vector<std::string> left = keys;
    left.push_back("A");
    std::vector<std::string> right = keys;
    right.push_back("B");
    const std::string text = "Q(L, R)\n" + table("L", left) + table("R", right);
    SCOPED_TRACE(testing::Message() << "case " << i << ":\n" << text);
    expectEveryShapeGivesTheModel(text, i % 4 < 2, tmp.path().string());
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// Runs the query in `text` under a budget of `room` bytes past what is held,
// its temporary files in `folder`: its status, and its output (the echo,
// then the result block) in `output`.
QueryStatus runUnderBudget(const std::string& text, std::uint64_t room, const std::string& folder,
                           QueryReport& report, std::string& output) {
  StringSource source(text);
  const InputText input = InputText::read(source);
  StringSink out;
  StringSink console;
  MemoryBudget::settleThread();
  const std::uint64_t before = MemoryBudget::limit();
  MemoryBudget::setLimit(MemoryBudget::charged() + room);
  const QueryStatus status = runQuery(
      input, out, console, [] {}, report, Spilling{folder, nullptr, nullptr, 0});
  MemoryBudget::setLimit(before);
  output = std::move(out.text);
  return status;
}

// A run whose budget leaves no room for any join's index: a query of two
// tables is joined by way of the disk, and so is the last join of a longer
// fold (its left rows the fold's, held in memory); either way the output is
// the input, then the model's fold, and the folder is left empty.
TEST(PartitionedJoinTest, RunsUnderATinyBudgetGiveTheModelsFold) {
  TempDir tmp;
  std::mt19937 rng(3702);
  for (int i = 0; i < 300; ++i) {
    const std::string text = randomInput(rng, 2 + static_cast<std::size_t>(i % 4));
    SCOPED_TRACE(testing::Message() << "case " << i << ":\n" << text);
    const QueryTables query = readQuery(text);
    ASSERT_EQ(query.status, ReadStatus::kOk);
    std::vector<join_model::ModelTable> models;
    for (const TextTable& t : query.tables) models.push_back(modelOf(t));
    const std::string expected = join_model::resultBlock(join_model::fold(models));

    QueryReport report;
    std::string output;
    ASSERT_EQ(runUnderBudget(text, 1 << 20, tmp.path().string(), report, output),
              QueryStatus::kDone);
    ASSERT_TRUE(output.size() >= expected.size() &&
                output.compare(output.size() - expected.size(), expected.size(), expected) == 0)
        << output;
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// One key of every row on both sides: each left row matches every right
// row, in right-row order, however the right rows are sliced.
TEST(PartitionedJoinTest, ASkewedKeyKeepsRightRowOrderAcrossSlices) {
  TempDir tmp;
  std::string text = "Q(L, R)\n\nL(K, A)\n";
  for (int r = 0; r < 50; ++r) text += "k," + std::to_string(r) + "\n";
  text += "\nR(K, B)\n";
  for (int r = 0; r < 300; ++r) text += "k,b" + std::to_string(r) + "\n";
  const QueryTables query = readQuery(text);
  const std::string expected =
      join_model::resultBlock(join_model::join(modelOf(query.tables[0]), modelOf(query.tables[1])));
  for (const std::size_t slice : {1, 100, 1000, 1 << 20}) {
    SCOPED_TRACE(slice);
    ASSERT_TRUE(testing_util::sameText(
        partitionedBlock(query.tables, {4, slice, 256, 64, 256, 1 << 20, 256}, tmp.path().string()),
        expected));
  }
}

// A left row that meets far more right rows than the budget could hold as
// text: its matches are written a piece at a time as they are merged, and
// the run ends with the model's result.
TEST(PartitionedJoinTest, ALeftRowThatMeetsManyRightRowsIsWrittenInPieces) {
  TempDir tmp;
  std::string text = "Q(L, R)\n\nL(K, A)\nj,a0\nk,a1\nj,a2\n\nR(K, B)\n";
  for (int r = 0; r < 200000; ++r) text += "k,b" + std::to_string(r) + "\n";
  const QueryTables query = readQuery(text);
  const std::string expected =
      join_model::resultBlock(join_model::join(modelOf(query.tables[0]), modelOf(query.tables[1])));
  QueryReport report;
  std::string output;
  ASSERT_EQ(runUnderBudget(text, 1 << 20, tmp.path().string(), report, output), QueryStatus::kDone);
  EXPECT_GT(report.spillPartitions, 0u);
  ASSERT_GE(output.size(), expected.size());
  EXPECT_TRUE(testing_util::sameText(output.substr(output.size() - expected.size()), expected));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// An output that fills while the runs are merged ends the join with
// kOutputFailed, the output holding a prefix of the result, and leaves
// nothing in the folder.
TEST(PartitionedJoinTest, AnOutputThatFillsWhileMergingEndsTheJoin) {
  TempDir tmp;
  std::string text = "Q(L, R)\n\nL(K, A)\n";
  for (int r = 0; r < 600; ++r)
    text += "k" + std::to_string(r % 50) + ",a" + std::to_string(r) + "\n";
  text += "\nR(K, B)\n";
  for (int r = 0; r < 120; ++r)
    text += "k" + std::to_string(r % 70) + ",b" + std::to_string(r) + "\n";
  const QueryTables query = readQuery(text);
  const std::string whole = partitionedBlock(query.tables, shapes()[0].shape, tmp.path().string());
  const JoinColumns columns(nameViews(query.tables[0].getCols()),
                            nameViews(query.tables[1].getCols()));
  for (const Shape& shape : shapes()) {
    for (const std::size_t room : {std::size_t{20}, whole.size() / 3, whole.size() - 1}) {
      SCOPED_TRACE(std::string(shape.name) + ", room " + std::to_string(room));
      testing_util::FillingSink out(room);
      ResultWriter writer(out);
      writer.header(query.tables[0].getCols(), std::vector<std::string_view>{"B"});
      TextTableRows left(query.tables[0]);
      SpillFolder folder(tmp.path().string());
      const PartitionedOutcome outcome =
          partitionedJoin(left, query.tables[1], columns, shape.shape, folder, writer, out);
      EXPECT_EQ(outcome.status, QueryStatus::kOutputFailed);
      EXPECT_EQ(whole.compare(0, out.text.size(), out.text), 0);
      EXPECT_LT(out.text.size(), whole.size());
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// A folder where no temporary file can be made ends the join with
// kSpillFailed and the system's reason, writing no row.
TEST(PartitionedJoinTest, AFolderThatTakesNoFileFails) {
  const QueryTables query = readQuery("Q(L, R)\n\nL(K)\nk\n\nR(K)\nk\n");
  TempDir tmp;
  const std::string missing = tmp.file("missing");
  const JoinColumns columns(nameViews(query.tables[0].getCols()),
                            nameViews(query.tables[1].getCols()));
  StringSink out;
  ResultWriter writer(out);
  writer.header(query.tables[0].getCols());
  TextTableRows left(query.tables[0]);
  SpillFolder folder(missing);
  const PartitionedOutcome outcome = partitionedJoin(
      left, query.tables[1], columns, {2, 1 << 20, 64, 64, 64, 1 << 20, 64}, folder, writer, out);
  EXPECT_EQ(outcome.status, QueryStatus::kSpillFailed);
  EXPECT_EQ(outcome.rows, 0u);
  EXPECT_TRUE(folder.failed());
  EXPECT_NE(folder.error(), 0);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// A table's rows walked in order, without line starts: any mix of the three
// reads, at rows skipped and at a row read again, after a restart too, gives
// each row's cells as the table with its line starts does; a line is handed
// back joined only where it stands as the result block writes it.
TEST(PartitionedJoinTest, RowsWalkedInOrderReadAsTheTableDoes) {
  const std::string text =
      "Q(R)\n\nR(A, B, C)\nk1,a,b\nk2, a,b\nk3,a\nk4,a,b,c\n,,\nk6,a,b\r\nk7,a,b\n";
  const QueryTables query = readQuery(text);
  const TextTable& table = query.tables[0];
  ASSERT_EQ(table.rowCount(), 7u);
  const std::vector<bool> asWritten = {true, false, false, false, true, true, true};
  const join_model::ModelTable model = modelOf(table);
  const TextTable inOrder = table.inOrderOnly();
  TextTableRows rows(inOrder);
  std::mt19937 rng(5);
  for (int walk = 0; walk < 200; ++walk) {
    rows.restart();
    for (std::uint64_t r = 0; r < table.rowCount(); r += rng() % 3) {
      SCOPED_TRACE(testing::Message() << "walk " << walk << ", row " << r);
      std::string_view joined;
      switch (rng() % 3) {
        case 0: {
          const bool whole = rows.readJoined(r, joined);
          EXPECT_EQ(whole, asWritten[r]);
          if (whole) {
            EXPECT_EQ(joined, table.lineAt(table.handle(r)));
          }
          break;
        }
        case 1: {
          const Cells cells = rows.read(r, 3);
          EXPECT_EQ(std::vector<std::string>(cells.begin(), cells.end()), model.rows[r]);
          break;
        }
        default:
          EXPECT_EQ(rows.readHeld(r, 1).front(), model.rows[r].front());
      }
    }
  }
}

// The shape fits the memory: more partitions for less memory, slices that
// fit in what is left of it, and never fewer than two partitions.
TEST(PartitionedJoinTest, ShapeFollowsTheMemory) {
  const std::uint64_t rows = 5'000'000;
  const std::uint64_t bytes = rows * 24;
  const PartitionShape roomy = partitionShape(bytes, rows, 1ull << 30);
  const PartitionShape tight = partitionShape(bytes, rows, 48ull << 20);
  EXPECT_EQ(roomy.partitions, 2u);
  EXPECT_GT(tight.partitions, roomy.partitions);
  EXPECT_LE(tight.partitions, 64u);
  EXPECT_EQ(tight.partitions & (tight.partitions - 1), 0u);
  // A partition's rows at the average width, with their bookkeeping, fit
  // the quarter of memory one of two threads takes.
  EXPECT_LE(tight.sliceBytes + tight.sliceBytes / 24 * kJoinBytesPerRightRow, tight.memory / 4);
  EXPECT_GE(tight.sliceBytes * tight.partitions, bytes / 2);
}

#if defined(__linux__)
// How many of the pages of `bytes` (which start on a page) from `from` on
// the cache holds.
std::size_t pagesHeldFrom(std::string_view bytes, std::size_t from) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> held((bytes.size() + page - 1) / page);
  if (::mincore(const_cast<char*>(bytes.data()), bytes.size(), held.data()) != 0) return 0;
  std::size_t count = 0;
  for (std::size_t p = from / page; p < held.size(); ++p) count += held[p] & 1;
  return count;
}

// Where three passes' reading ahead would not fit the room the input's
// pages have, a pass over short rows fetches its pages itself, and the
// system reads nothing ahead of a page it touches there; a pass over long
// rows, which it is told of too seldom to fetch ahead of, keeps the
// system's reading ahead (fetched a window at a row, it read the rest page
// by page: a table of 300 KB rows under 32 MB took 0.9 s instead of 0.4).
TEST(PassedInputTest, ShortRowsFetchTheirOwnPagesLongRowsKeepTheSystems) {
  TempDir tmp;
  const std::string path = tmp.file("in.txt");
  constexpr std::size_t kHalf = 24 << 20;
  std::string text;
  while (text.size() < kHalf) text += "k" + std::to_string(text.size()) + ",v\n";
  const std::size_t shortRows =
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  const std::size_t half = text.size();
  const std::string longRow = std::string(64 << 10, 'x') + "\n";
  std::size_t longRows = 0;
  for (; text.size() < half + kHalf; ++longRows) text += longRow;
  testing_util::writeFile(path, text);
  port::File file = port::File::openForReading(path);
  if (port::readAheadOf(file) == 0) GTEST_SKIP() << "the system says nothing of reading ahead";
  file.writeBack();
  file.dropCached(0, text.size());
  // Read in order (the input is more than half the budget), in a room that
  // holds the system's reading ahead once but not three times.
  const testing_util::LimitFor limit(text.size() / 4);
  const std::uint64_t room = port::readAheadOf(file) * 3 / 2;
  const InputText input = InputText::fromFile(std::move(file), room);
  ASSERT_NE(input.mappedFile(), nullptr);
  if (input.fetchWindow() == 0) GTEST_SKIP() << "the system reads little enough ahead";
  if (pagesHeldFrom(input.text(), 0) > 64) GTEST_SKIP() << "the file's pages stay in the cache";
  const std::string_view shortText = input.text().substr(0, half);
  const std::string_view longText = input.text().substr(half);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  {
    PassedInput passed(&input, shortText, shortRows);
    passed.reached(shortText.data());
    const std::size_t at = (half / 2) / page * page;
    const volatile char touched = shortText[at];
    EXPECT_NE(touched, '\0');
    EXPECT_LE(pagesHeldFrom(shortText, at + page), 32u);
  }
  {
    PassedInput passed(&input, longText, longRows);
    passed.reached(longText.data());
    const std::size_t at = (half + kHalf / 2) / page * page;  // in the whole text
    const volatile char touched = input.text()[at];
    EXPECT_NE(touched, '\0');
    std::size_t ahead = 0;
    for (int tries = 0; tries < 600 && ahead <= 32; ++tries) {
      ahead = pagesHeldFrom(input.text(), at + page);
      if (ahead <= 32) ::usleep(100000);
    }
    EXPECT_GT(ahead, 32u);
  }
}
#endif

}  // namespace
}  // namespace reljoiner
