#include "query/join_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/memory_budget.h"
#include "port/file.h"
#include "query/query.h"
#include "support/limit_for.h"
#include "support/same_text.h"
#include "support/test_files.h"
#include "support/text_model.h"
#include "textio/byte_io.h"
#include "textio/input_text.h"

namespace reljoiner {
namespace {

using testing_util::TempDir;

// What a run under a budget of `room` bytes past what is held gave, and
// which joins went by way of partitions.
struct StepsRun {
  QueryStatus status;
  std::string output;
  QueryReport report;
  int partitioned = 0;  // joins that told their end
  int notes = 0;
};

StepsRun runWithRoom(const std::string& text, std::uint64_t room, const std::string& folder,
                     bool uncached = false) {
  StepsRun run;
  StringSource source(text);
  const InputText input = InputText::read(source);
  StringSink output;
  StringSink console;
  const Spilling spilling{folder,
                          [&](const QueryReport&) { ++run.notes; },
                          [&](const SpillProgress& progress) {
                            if (progress.step == SpillProgress::Step::kDone) ++run.partitioned;
                          },
                          0,
                          false,
                          uncached};
  MemoryBudget::settleThread();
  const std::uint64_t before = MemoryBudget::limit();
  MemoryBudget::setLimit(MemoryBudget::charged() + room);
  run.status = runQuery(
      input, output, console, [] {}, run.report, spilling);
  MemoryBudget::setLimit(before);
  run.output = std::move(output.text);
  return run;
}

// The header of a query of tables T0 .. T<last>, and the header of T0 of a
// star over them: K1 .. K<keys>, then `more` (", V" say).
std::string starHeaders(int last, int keys, int firstKey, const std::string& more) {
  std::string text = "Q(";
  for (int t = 0; t <= last; ++t) text += (t > 0 ? ", T" : "T") + std::to_string(t);
  text += ")\n\nT0(";
  for (int c = firstKey; c < firstKey + keys; ++c) {
    text += (c > firstKey ? ", K" : "K") + std::to_string(c);
  }
  return text + more + ")\n";
}

// A fold of 3 to 8 tables, each sharing column A with the ones before it
// and some of B, C, D: small tables (a few rows) whose index fits in the
// budget below, and large ones (20,000 rows) whose index does not. The
// cells repeat so that keys match several rows and rows match none; rows
// run short of their columns and past them, some lines end in "\r\n", a
// cell in "\r", a cell after two spaces keeps one.
struct RandomFold {
  std::string text;
  int large = 0;  // large tables after the first
};

RandomFold randomFold(std::mt19937& rng) {
  static const std::vector<std::string> kValues = {"0", "1", " 1", "x\r", "long value 7", ""};
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  RandomFold fold;
  const std::size_t tables = 3 + pick(6);
  fold.text = "Q(";
  for (std::size_t t = 0; t < tables; ++t) fold.text += (t > 0 ? ", T" : "T") + std::to_string(t);
  fold.text += ")\n";
  for (std::size_t t = 0; t < tables; ++t) {
    const bool large = t > 0 && pick(3) == 0;
    fold.large += large ? 1 : 0;
    const std::string lineBreak = pick(3) == 0 ? "\r\n" : "\n";
    const std::size_t columns = 1 + pick(3);
    fold.text += "\nT" + std::to_string(t) + "(A";
    for (std::size_t c = 1; c < columns; ++c) fold.text += ", " + std::string(1, "BCD"[pick(3)]);
    fold.text += ")" + lineBreak;
    const std::size_t rows = large ? 20000 : pick(t == 0 ? 12 : 6);
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t items = 1 + (pick(4) + columns) % (columns + 2);
      for (std::size_t k = 0; k < items; ++k) {
        if (k > 0) fold.text += pick(4) == 0 ? ",  " : ",";
        // A large table's rows mostly match nothing: the model pairs every
        // row with every row.
        // No line of a lone empty cell, which would end the table.
        const std::size_t value = pick(kValues.size() - (k == 0 ? 1 : 0));
        fold.text += large && r >= 4 ? "v" + std::to_string(r) : kValues[value];
      }
      fold.text += lineBreak;
    }
  }
  return fold;
}

// A fold too large for memory goes a join at a time, each large table's
// join by way of partitions and each small table's in memory, in every mix
// (a partitioned join between two in memory, and the other way round):
// the whole output is the text model's, the note comes once, and the
// folder is left empty.
TEST(JoinStepsTest, EveryMixOfStepsGivesTheModelsOutput) {
  TempDir tmp;
  std::mt19937 rng(3801);
  int mixed = 0;  // runs with both kinds of step
  for (int i = 0; i < 100; ++i) {
    const RandomFold fold = randomFold(rng);
    SCOPED_TRACE(testing::Message() << "case " << i << ", " << fold.text.size() << " bytes, "
                                    << fold.large << " large" << (i % 2 == 1 ? ", uncached" : ""));
    const StepsRun run = runWithRoom(fold.text, 768 << 10, tmp.path().string(), i % 2 == 1);
    ASSERT_EQ(run.status, QueryStatus::kDone);
    ASSERT_TRUE(testing_util::sameText(run.output, text_model::output(fold.text)));
    EXPECT_EQ(run.report.spillSteps, 1u);
    EXPECT_EQ(run.notes, 1);
    EXPECT_EQ(run.partitioned, fold.large);
    const auto joins = static_cast<int>(run.report.joins);
    mixed += fold.large > 0 && fold.large < joins ? 1 : 0;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  }
  EXPECT_GT(mixed, 30);
}

// A chain of large tables, each keyed on the column the join before it
// added (and now and then on one more, further back): every join goes by
// way of partitions, each right table is filed beside the join before it
// and each left row by that join's merge, its key cut from the columns it
// gained there or from the whole row. Keys repeat, rows meet nothing or
// several rows, rows run short, cells are empty, start with a space or end
// in "\r". The whole output is the text model's.
TEST(JoinStepsTest, AChainKeyedOnEachStepsNewColumnGivesTheModelsOutput) {
  static const std::vector<std::string> kValues = {"0", "1", " 1", "x\r", ""};
  TempDir tmp;
  std::mt19937 rng(3802);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int i = 0; i < 24; ++i) {
    const std::size_t tables = 3 + pick(4);
    std::string text = "Q(";
    for (std::size_t t = 0; t < tables; ++t) text += (t > 0 ? ", T" : "T") + std::to_string(t);
    text += ")\n";
    for (std::size_t t = 0; t < tables; ++t) {
      // T0(C0, C1), then Tt(Ct, Ct+1), now and then keyed on C0 as well.
      const bool far = t > 1 && pick(3) == 0;
      text += "\nT" + std::to_string(t) + "(" + (far ? "C0, " : "") + "C" + std::to_string(t) +
              ", C" + std::to_string(t + 1) + ")\n";
      // The first table's rows are few, so that the model's pairing of
      // every row with every row stays small; a large table's rows past
      // its first few meet nothing.
      const std::size_t rows = t == 0 ? 2 + pick(10) : 20000;
      for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t cells = (far ? 3 : 2) - (pick(8) == 0 ? 1 : 0);
        for (std::size_t k = 0; k < cells; ++k) {
          if (k > 0) text += pick(4) == 0 ? ",  " : ",";
          // No line of a lone empty cell, which would end the table.
          const std::string& value = kValues[pick(kValues.size() - (k == 0 ? 1 : 0))];
          text += t > 0 && r >= 6 ? "v" + std::to_string(r) : value;
        }
        text += "\n";
      }
    }
    SCOPED_TRACE(testing::Message() << "case " << i << ", " << tables << " tables");
    const StepsRun run = runWithRoom(text, 768 << 10, tmp.path().string(), i % 2 == 1);
    ASSERT_EQ(run.status, QueryStatus::kDone);
    ASSERT_TRUE(testing_util::sameText(run.output, text_model::output(text)));
    EXPECT_EQ(run.partitioned, static_cast<int>(tables) - 1);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  }
}

// A cross product in the middle of a fold, many times the memory, written
// to a temporary file and read back; the fold's first join fitting in
// memory; the cross product's rows end in a cell that ends in "\r".
TEST(JoinStepsTest, ACrossProductInTheMiddleIsNeverHeld) {
  std::string text = "Q(A, B, C)\n\nA(X, K)\n";
  for (int i = 0; i < 250; ++i)
    text += "x" + std::to_string(i) + "," + std::to_string(i % 7) + "\n";
  text += "\nB(Y)\n";
  // Each cell ends in "\r", which is data: the break is "\r\n".
  for (int i = 0; i < 250; ++i) text += "a fairly long cell y" + std::to_string(i) + "\r\r\n";
  text += "\nC(K, Z)\n";
  for (int i = 0; i < 5; ++i) text += std::to_string(i) + ",z" + std::to_string(i) + "\n";
  TempDir tmp;
  const StepsRun run = runWithRoom(text, 1 << 20, tmp.path().string());
  ASSERT_EQ(run.status, QueryStatus::kDone);
  EXPECT_TRUE(testing_util::sameText(run.output, text_model::output(text)));
  EXPECT_EQ(run.report.spillSteps, 1u);
  EXPECT_EQ(run.partitioned, 0);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// A fold of many small tables, each keyed on one earlier table's column
// (near or far back), most with every key once, so that runs of joins go
// through memory together as one step: among them tables whose keys repeat
// and cross products (which end a run), left rows that meet nothing, rows
// short of their columns, cells that end in "\r", "\r\n" breaks, and a
// first table of more rows than a block takes. The whole output is the
// text model's.
TEST(JoinStepsTest, RunsOfSmallJoinsGoTogether) {
  TempDir tmp;
  std::mt19937 rng(1812);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::size_t together = 0;
  for (int i = 0; i < 40; ++i) {
    // The first table longer than a block takes, in a short fold.
    const bool longFirst = i % 8 == 0;
    const std::size_t tables = longFirst ? 6 : 5 + pick(80);
    std::string text = "Q(";
    for (std::size_t t = 0; t < tables; ++t) text += (t > 0 ? ", T" : "T") + std::to_string(t);
    text += ")\n";
    const std::size_t firstRows = longFirst ? 5000 : 1 + pick(40);
    text += "\nT0(C0, P)\n";
    for (std::size_t r = 0; r < firstRows; ++r) {
      text += std::to_string(pick(12)) + (pick(5) == 0 ? "" : ",p" + std::to_string(r)) + "\n";
    }
    for (std::size_t t = 1; t < tables; ++t) {
      const std::string lineBreak = pick(4) == 0 ? "\r\n" : "\n";
      const std::size_t kind = pick(20);
      text += "\nT" + std::to_string(t) + "(C" + std::to_string(t);
      if (kind == 0) {  // a cross product of two rows
        text += ")" + lineBreak + "1" + lineBreak + "2" + lineBreak;
        continue;
      }
      const std::size_t back = pick(2) == 0 ? t - 1 : pick(t);
      text += ", C" + std::to_string(back) + ", V" + std::to_string(t) + ")" + lineBreak;
      for (std::size_t key = 0; key < 12; ++key) {
        if (pick(40) == 0) continue;  // left rows of this key meet nothing
        const std::size_t copies = kind == 1 ? 2 : 1;
        for (std::size_t c = 0; c < copies; ++c) {
          text += std::to_string(pick(12)) + "," + std::to_string(key);
          if (pick(4) > 0) text += ",v" + std::to_string(c) + (pick(4) == 0 ? "\r" : "");
          text += lineBreak;
        }
      }
    }
    SCOPED_TRACE(testing::Message() << "case " << i << ", " << tables << " tables");
    const StepsRun run = runWithRoom(text, longFirst ? 4 << 20 : 1 << 20, tmp.path().string());
    ASSERT_EQ(run.status, QueryStatus::kDone);
    ASSERT_TRUE(testing_util::sameText(run.output, text_model::output(text)));
    EXPECT_EQ(run.report.spillSteps, 1u);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    together += run.report.stepsTogether;
  }
  EXPECT_GT(together, 300u);
}

// A fold of many short tables, each keyed on the column the one before it
// added, in an input too long for its rows' line starts to be kept under
// the budget: the runs of joins still go together, their right tables'
// line starts found for them, and in blocks small enough that the groups
// are long and the steps written few.
TEST(JoinStepsTest, TablesReadWithoutLineStartsStillGoTogether) {
  constexpr int kTables = 400;
  constexpr int kRows = 100;
  std::string text = "Q(";
  for (int t = 0; t < kTables; ++t) text += (t > 0 ? ", T" : "T") + std::to_string(t);
  text += ")\n";
  for (int t = 0; t < kTables; ++t) {
    text += "\nT" + std::to_string(t) + "(";
    text += t == 0 ? "C0)\n" : "C" + std::to_string(t - 1) + ", C" + std::to_string(t) + ")\n";
    for (int r = 0; r < kRows; ++r) {
      // Each table's rows in another order than the one before's.
      const int key = (r * 7 + t) % kRows;
      if (t > 0) text += std::to_string(key) + ",";
      text += std::to_string((key * 3 + 1) % kRows) + "\n";
    }
  }
  TempDir tmp;
  const StepsRun run = runWithRoom(text, 512 << 10, tmp.path().string());
  ASSERT_EQ(run.status, QueryStatus::kDone);
  EXPECT_TRUE(testing_util::sameText(run.output, text_model::output(text)));
  EXPECT_EQ(run.report.spillSteps, 1u);
  EXPECT_GT(run.report.stepsTogether, std::size_t{kTables / 2});
  // Blocks of a thousand rows would leave room for groups of three or
  // four joins here, and a hundred steps written.
  EXPECT_LE(run.report.stepsWritten, std::size_t{kTables / 20});
}

// A star over a first table of wide rows (3.6 KB): a block fills with a
// few dozen of them long before it has its thousand rows, and reckoned at a block's
// rows, each join's level took the room of a thousand, the groups were
// short, and each wrote the widening rows again.
TEST(JoinStepsTest, AStarOverWideRowsGoesInLongGroups) {
  constexpr int kDims = 600;
  constexpr int kRows = 200;
  std::string text = starHeaders(kDims, kDims, 1, ", V");
  for (int r = 0; r < kRows; ++r) {
    for (int c = 1; c <= kDims; ++c) text += std::to_string(10000 + (r * 31 + c) % 10) + ",";
    text += "v" + std::to_string(r) + "\n";
  }
  for (int t = 1; t <= kDims; ++t) {
    text +=
        "\nT" + std::to_string(t) + "(K" + std::to_string(t) + ", A" + std::to_string(t) + ")\n";
    for (int k = 0; k < 10; ++k)
      text += std::to_string(10000 + k) + ",a" + std::to_string(k) + "\n";
  }
  TempDir tmp;
  const StepsRun run = runWithRoom(text, 1 << 20, tmp.path().string());
  ASSERT_EQ(run.status, QueryStatus::kDone);
  EXPECT_TRUE(testing_util::sameText(run.output, text_model::output(text)));
  EXPECT_GT(run.report.spillSteps, 0u);
  // Reckoned at a block's rows, ten steps were written; with only the
  // first table's rows reckoned at their bytes, seven.
  EXPECT_LE(run.report.stepsWritten, std::size_t{4});
}

// A star whose joins each read the first table again, from a mapped input
// whose first table passes the room its pages have: held in memory, each
// join would read it from the disk again (a star of 500 dimensions under
// 64 MB, 140 joins of it), so its text counts as held and the fold goes by
// steps sooner than where its pages have room, with the unlimited run's
// output either way.
TEST(JoinStepsTest, AStarWhoseFirstTablePassesItsPagesRoomGoesBySteps) {
  constexpr int kDims = 70;
  constexpr int kKeys = 80;
  std::string text = starHeaders(kDims, kKeys, 0, "");
  for (int r = 0; r < 20000; ++r) {
    for (int c = 0; c < kKeys; ++c) text += (c > 0 ? "," : "") + std::to_string((r + c) % 100);
    text += "\n";
  }
  for (int t = 1; t <= kDims; ++t) {
    text += "\nT" + std::to_string(t) + "(K" + std::to_string(kKeys - t) + ", A" +
            std::to_string(t) + ")\n";
    for (int k = 0; k < 100; ++k) text += std::to_string(k) + ",a" + std::to_string(k % 7) + "\n";
  }
  TempDir tmp;
  const std::string path = tmp.file("in.txt");
  testing_util::writeFile(path, text);
  StringSource source(text);
  const InputText held = InputText::read(source);
  StringSink unlimited;
  StringSink console;
  QueryReport unlimitedReport;
  runQuery(
      held, unlimited, console, [] {}, unlimitedReport, Spilling{});
  std::vector<std::size_t> stepsFrom;  // per room, the first join by steps
  for (const std::uint64_t pagesRoom : {std::uint64_t{256} << 10, std::uint64_t{64} << 20}) {
    SCOPED_TRACE(testing::Message() << "a room of " << pagesRoom << " bytes for the pages");
    const InputText input = InputText::fromFile(port::File::openForReading(path), pagesRoom);
    ASSERT_NE(input.mappedFile(), nullptr);
    const std::string folder = tmp.file("spill");
    std::filesystem::create_directory(folder);
    const Spilling spilling{folder, nullptr, nullptr, 0};
    StringSink output;
    QueryReport report;
    QueryStatus status;
    {
      const testing_util::LimitFor limit(24 << 20);
      status = runQuery(
          input, output, console, [] {}, report, spilling);
    }
    ASSERT_EQ(status, QueryStatus::kDone);
    EXPECT_TRUE(testing_util::sameText(output.text, unlimited.text));
    stepsFrom.push_back(report.spillSteps);
  }
  // Both by steps, as the levels outgrow the budget; the first table counted
  // as held where its pages have too little room, from its second join on.
  ASSERT_EQ(stepsFrom.size(), 2u);
  EXPECT_GT(stepsFrom[0], 1u);
  EXPECT_LT(stepsFrom[0], stepsFrom[1]);
}

// A step whose right keys repeat so that it multiplies its rows is told,
// with its estimate, before it writes a row: its index is made before its
// pause.
TEST(JoinStepsTest, AStepThatMultipliesItsRowsIsToldBeforeIt) {
  std::string text = "Q(R, S, T)\n\nR(K, A)\n";
  for (int i = 0; i < 300; ++i) text += std::to_string(i % 3) + ",a" + std::to_string(i) + "\n";
  text += "\nS(K, B)\n";
  for (int i = 0; i < 300; ++i) text += std::to_string(i % 3) + ",b" + std::to_string(i) + "\n";
  text += "\nT(B, C)\n";
  for (int i = 0; i < 300; ++i) text += "b" + std::to_string(i) + ",c\n";
  TempDir tmp;
  const StepsRun run = runWithRoom(text, 768 << 10, tmp.path().string());
  ASSERT_EQ(run.status, QueryStatus::kDone);
  EXPECT_TRUE(testing_util::sameText(run.output, text_model::output(text)));
  EXPECT_EQ(run.report.spillSteps, 1u);
  std::vector<std::uint64_t> estimates;
  for (const Diagnostic* d : run.report.diagnostics.warnings()) {
    if (d->slip == Slip::kManyMatches && d->join == 1) estimates.push_back(d->count);
  }
  EXPECT_EQ(estimates, std::vector<std::uint64_t>{30000});
}

// A folder that takes no file ends a fold in steps as it ends a join by way
// of the disk: kSpillFailed, with the system's reason.
TEST(JoinStepsTest, AFolderThatTakesNoFileEndsTheFold) {
  std::string text = "Q(A, B, C)\n\nA(K)\n";
  for (int i = 0; i < 100; ++i) text += std::to_string(i) + "\n";
  text += "\nB(K, V)\n0,a\n1,b\n\nC(V, W)\na,1\n";
  TempDir tmp;
  const StepsRun run = runWithRoom(text, 256 << 10, tmp.file("missing"));
  EXPECT_EQ(run.status, QueryStatus::kSpillFailed);
  EXPECT_NE(run.report.spillError, 0);
}

}  // namespace
}  // namespace reljoiner
