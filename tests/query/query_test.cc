#include "query/query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "port/file.h"
#include "support/filling_sink.h"
#include "support/limit_for.h"
#include "support/same_text.h"
#include "support/test_files.h"
#include "support/text_model.h"
#include "table/key_hash.h"
#include "table/table.h"
#include "textio/byte_io.h"
#include "textio/input_reader.h"
#include "textio/result_writer.h"
#include "textio/table_io.h"

namespace reljoiner {
namespace {

using testing_util::LimitFor;

// Runs a query in memory, recording what the console shows and, before each
// join, what the output held.
struct QueryRun {
  explicit QueryRun(OutputSink& output) : output_(output) {}
  QueryStatus operator()(ByteSource& input) {
    return runQuery(input, output_, console, [&] { outputAtPause.push_back(textOf(output_)); });
  }

  StringSink console;
  std::vector<std::string> outputAtPause;

 private:
  static std::string textOf(const OutputSink& sink) {
    const auto* text = dynamic_cast<const StringSink*>(&sink);
    return text ? text->text : std::string();
  }
  OutputSink& output_;
};

// The input's tables joined left to right as Tables (the plain oracle), and
// the result block they make.
struct Folded {
  std::string block;
  std::size_t rows = 0;
};
Folded foldOf(const std::string& input) {
  const QueryTables q = readQuery(input);
  Table joined = toTable(q.tables[0]);
  for (std::size_t t = 1; t < q.tables.size(); ++t) joined.Join(toTable(q.tables[t]));
  StringSink block;
  writeResult(block, joined);
  return {block.text, joined.rowCount()};
}

// Runs the query over `input` and checks that the output is the input, then
// the oracle's result block of more than `minRows` rows; returns what the
// output held at each pause.
std::vector<std::string> expectTheFold(const std::string& input, std::size_t minRows) {
  StringSource source(input);
  StringSink output;
  QueryRun run(output);
  EXPECT_EQ(run(source), QueryStatus::kDone);
  const Folded expected = foldOf(input);
  EXPECT_GT(expected.rows, minRows);
  EXPECT_TRUE(testing_util::sameText(output.text, input + "\n" + expected.block));
  return run.outputAtPause;
}

TEST(RunQueryTest, PausesBeforeEachJoinWithNothingOfTheResultWritten) {
  const std::string input = "Q(R, S, T)\n\nR(A, B)\n1,x\n\nS(B, C)\nx,p\n\nT(C, D)\np,10\n";
  StringSource source(input, 3);
  StringSink output;
  QueryRun run(output);
  EXPECT_EQ(run(source), QueryStatus::kDone);
  const std::string echo = input + "\n";
  EXPECT_EQ(run.console.text, echo);
  EXPECT_EQ(run.outputAtPause, (std::vector<std::string>{echo, echo}));
  EXPECT_EQ(output.text, echo + "\nresult(A, B, C, D)\n1,x,p,10\n");
}

// The echo shows the whole input whatever the query reads of it; the result
// block follows it on success only; one table needs no join and no pause.
TEST(RunQueryTest, EchoThenResult) {
  struct Case {
    std::string input;
    QueryStatus status;
    std::string block;  // what follows the echo
  };
  const std::vector<Case> cases = {
      {"Q(R)\nR(B, A)\n2,1\n", QueryStatus::kDone, "\nresult(B, A)\n2,1\n"},
      {"Q(R, S)\n\nR(A)\na\n", QueryStatus::kMalformed, ""},
      {"Q(R)\nR(A)\na\n\ntrailing notes, not read\n", QueryStatus::kDone, "\nresult(A)\na\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    StringSource source(c.input);
    StringSink output;
    QueryRun run(output);
    EXPECT_EQ(run(source), c.status);
    EXPECT_EQ(output.text, c.input + "\n" + c.block);
    EXPECT_EQ(run.console.text, c.input + "\n");
    EXPECT_TRUE(run.outputAtPause.empty());
  }
}

TEST(RunQueryTest, AFullOutputStopsTheRunEarly) {
  // A cross product of 2000 x 2000 rows would write some 40 MB; the output
  // takes 1 MB and then fails.
  std::string input = "Q(R, S)\n\nR(A)\n";
  for (int i = 0; i < 2000; ++i) input += std::to_string(i) + "a\n";
  input += "\nS(B)\n";
  for (int i = 0; i < 2000; ++i) input += std::to_string(i) + "b\n";
  StringSource source(input);
  testing_util::FillingSink output(1 << 20);
  QueryRun run(output);
  EXPECT_EQ(run(source), QueryStatus::kOutputFailed);
  EXPECT_LE(output.text.size(), std::size_t{1} << 20);
}

TEST(RunQueryTest, AFullOutputDuringTheEchoSkipsTheJoins) {
  StringSource source("Q(R, S)\n\nR(A)\na\n\nS(B)\nb\n");
  testing_util::FillingSink output(4);
  QueryRun run(output);
  EXPECT_EQ(run(source), QueryStatus::kOutputFailed);
  EXPECT_TRUE(run.outputAtPause.empty());
}

// The last join is written in chunks by two threads: many chunks, keys
// repeated on both sides, must still come out in left-row order.
TEST(RunQueryTest, LargeLastJoinComesOutInLeftRowOrder) {
  std::string input = "Q(R, S)\n\nR(L, K)\n";
  for (int i = 0; i < 70000; ++i) input += std::to_string(i) + "," + std::to_string(i % 997) + "\n";
  input += "\nS(K, V)\n";
  for (int i = 0; i < 3000; ++i)
    input += std::to_string(i % 1013) + ",v" + std::to_string(i) + "\n";

  expectTheFold(input, 200000);
}

// A first table of more than a chunk's rows is streamed through every join
// a chunk at a time, by two threads: the result is the fold's, in order,
// and each join still pauses before any of the result is written.
TEST(RunQueryTest, LongFirstTableStreamsThroughEveryJoin) {
  std::string input = "Q(R, S, T)\n\nR(L, K)\n";
  for (int i = 0; i < 30000; ++i) input += std::to_string(i) + "," + std::to_string(i % 997) + "\n";
  input += "\nS(K, V)\n";
  for (int i = 0; i < 3000; ++i)
    input += std::to_string(i % 1013) + ",v" + std::to_string(i % 50) + "\n";
  input += "\nT(V, W)\n";
  for (int i = 0; i < 40; ++i) input += "v" + std::to_string(i) + ",w" + std::to_string(i) + "\n";

  EXPECT_EQ(expectTheFold(input, 50000), (std::vector<std::string>{input + "\n", input + "\n"}));
}

// Two tables of `rows` and `rightRows` rows: keys that repeat on the right,
// "\r\n" breaks on the left, and (with `shared` false) no name in common.
std::string twoTables(int rows, int rightRows, bool shared) {
  std::string input = "Q(R, S)\n\nR(K, A)\r\n";
  for (int i = 0; i < rows; ++i) {
    input += "k" + std::to_string(i * 7 % rows) + ", a" + std::to_string(i) + "\r\n";
  }
  input += shared ? "\nS(B, K)\n" : "\nS(B, C)\n";
  for (int i = 0; i < rightRows; ++i) {
    input += "b" + std::to_string(i) + ",k" + std::to_string(i % (rows / 3 + 1)) + "\n";
  }
  return input;
}

// Under a budget with no room for the join's index, a two-table query's join
// goes by way of temporary files in the folder it is given: the output is
// the unlimited run's byte for byte, the note comes once and before any of
// the result, and the folder is left empty. Under a budget too small even
// for the rows' line starts, the tables are read in order only, a cross
// product too. The last join of a fold goes to disk as well, its left rows
// the fold's; and a fold held whole goes on a join at a time from the join
// whose level would not fit, its warnings still asked before each join once
// the levels are gone.
TEST(RunQueryTest, AJoinTooLargeForTheBudgetGoesByWayOfTheDisk) {
  struct Case {
    const char* name;
    std::string input;
    bool spills;
    std::uint64_t room;            // the budget past what is held before the run
    std::size_t firstSpilled = 0;  // the first join by way of the disk (0: the last)
  };
  // A fold whose first join fits and whose last does not.
  std::string fold = "Q(R, S, T)\n\nR(L, K)\n";
  for (int i = 0; i < 20000; ++i)
    fold += "l" + std::to_string(i) + "," + std::to_string(i % 97) + "\n";
  fold += "\nS(K, V)\n";
  for (int i = 0; i < 100; ++i)
    fold += std::to_string(i) + ",v" + std::to_string(i * 13 % 5000) + "\n";
  fold += "\nT(W, V)\n";
  for (int i = 0; i < 60000; ++i)
    fold += "w" + std::to_string(i) + ",v" + std::to_string(i % 5000) + "\n";
  // A fold whose first join fits, whose second multiplies its 2,000 rows by
  // 500 (a level far past the budget), and which has a join after that.
  std::string widening = "Q(R, S, T, U)\n\nR(L, K)\n";
  for (int i = 0; i < 2000; ++i)
    widening += "l" + std::to_string(i) + "," + std::to_string(i % 97) + "\n";
  widening += "\nS(K, V)\n";
  for (int i = 0; i < 50000; ++i)
    widening += std::to_string(i % 100) + ",v" + std::to_string(i % 300) + "\n";
  widening += "\nT(W, V)\n";
  for (int i = 0; i < 1000; ++i)
    widening += "w" + std::to_string(i) + ",v" + std::to_string(i % 300) + "\n";
  widening += "\nU(W, Z)\n";
  for (int i = 0; i < 600; ++i)
    widening += "w" + std::to_string(i) + ",z" + std::to_string(i) + "\n";
  // Folds whose first or second join multiplies its rows by 2,000 where its
  // level is reckoned at a row per left row: the level runs out of memory,
  // and the fold goes on a join at a time from the rows folded so far.
  std::string multiplyingFirst = "Q(R, S, T)\n\nR(L, K)\n";
  for (int i = 0; i < 1000; ++i)
    multiplyingFirst += "l" + std::to_string(i) + "," + std::to_string(i % 10) + "\n";
  multiplyingFirst += "\nS(K, V)\n";
  for (int i = 0; i < 20000; ++i)
    multiplyingFirst += std::to_string(i % 10) + ",v" + std::to_string(i % 500) + "\n";
  multiplyingFirst += "\nT(V, Z)\n";
  for (int i = 0; i < 500; i += 10)
    multiplyingFirst += "v" + std::to_string(i) + ",z" + std::to_string(i) + "\n";
  std::string multiplyingSecond = "Q(R, S, T, U)\n\nR(L, K)\n";
  for (int i = 0; i < 1000; ++i)
    multiplyingSecond += "l" + std::to_string(i) + "," + std::to_string(i % 97) + "\n";
  multiplyingSecond += "\nS(K, V)\n";
  for (int i = 0; i < 97; ++i)
    multiplyingSecond += std::to_string(i) + ",v" + std::to_string(i) + "\n";
  multiplyingSecond += "\nT(V, W)\n";
  for (int i = 0; i < 97 * 2000; ++i)
    multiplyingSecond += "v" + std::to_string(i % 97) + ",w" + std::to_string(i % 1000) + "\n";
  multiplyingSecond += "\nU(W, Z)\n";
  for (int i = 0; i < 1000; i += 10)
    multiplyingSecond += "w" + std::to_string(i) + ",z" + std::to_string(i) + "\n";
  // A right table of a few long rows, which a join reads in order once it
  // has found them: in memory under a budget far smaller than their text.
  std::string longRows = "Q(R, S)\n\nR(K, A)\n";
  for (int i = 0; i < 40; i += 2) longRows += "k" + std::to_string(i) + ",a\n";
  longRows += "\nS(K, B)\n";
  for (int i = 0; i < 40; ++i) {
    longRows +=
        "k" + std::to_string(i) + "," + std::string(1 << 20, static_cast<char>('a' + i % 26));
    longRows += "\n";
  }
  const Case cases[] = {
      {"partitioned", twoTables(20000, 20000, true), true, 1 << 20},
      {"partitioned, no line starts", twoTables(20000, 20000, true), true, 512 << 10},
      {"cross product, no line starts", twoTables(30000, 2, false), false, 400 << 10},
      {"the last join of a fold", fold, true, 1 << 20},
      {"a fold held whole, then a join at a time", widening, true, 12 << 20, 2},
      {"a fold whose first level outgrows the budget", multiplyingFirst, true, 10 << 20, 1},
      {"a fold whose second level outgrows the budget", multiplyingSecond, true, 16 << 20, 2},
      {"a few long right rows", longRows, false, 14 << 20},
  };
  testing_util::TempDir tmp;
  testing_util::TempDir inputs;
  // Read into memory; and mapped from a file whose pages go behind each
  // pass that reads it in order, as under a memory cgroup.
  for (const bool letGo : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(letGo ? "mapped, its pages let go, the files uncached" : "read");
      const std::string& input = c.input;
      StringSink unlimited;
      QueryRun plain(unlimited);
      StringSource plainSource(input);
      ASSERT_EQ(plain(plainSource), QueryStatus::kDone);

      StringSink output;
      StringSink console;
      QueryReport report;
      std::vector<std::string> notes;
      std::vector<SpillProgress::Step> steps;
      const Spilling spilling{tmp.path().string(),
                              [&](const QueryReport& spilled) {
                                notes.push_back(output.text);
                                EXPECT_EQ(spilled.spillFolder, tmp.path().string());
                              },
                              [&](const SpillProgress& progress) {
                                EXPECT_LE(progress.done, progress.total);
                                steps.push_back(progress.step);
                              },
                              0,
                              letGo,
                              letGo};
      StringSource source(input);
      if (letGo) testing_util::writeFile(inputs.path() / "input", input);
      const InputText text =
          letGo
              ? InputText::fromFile(port::File::openForReading((inputs.path() / "input").string()))
              : InputText::read(source);
      ASSERT_EQ(text.mappedFile() != nullptr, letGo);
      QueryStatus status;
      {
        const LimitFor limit(c.room);
        status = runQuery(
            text, output, console, [] {}, report, spilling);
      }
      ASSERT_EQ(status, QueryStatus::kDone);
      EXPECT_TRUE(testing_util::sameText(output.text, unlimited.text));
      if (c.spills) {
        EXPECT_EQ(report.spilledJoin, c.firstSpilled > 0 ? c.firstSpilled : report.joins);
        // The echo alone was written when the note came.
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_TRUE(testing_util::sameText(
            notes[0], unlimited.text.substr(0, unlimited.text.find("\nresult("))));
        // Each join by way of the disk told its steps in order, its end once
        // and last (a fold a join at a time whose joins each fit in memory
        // tells none).
        if (c.firstSpilled == 0) {
          ASSERT_FALSE(steps.empty());
        }
        if (!steps.empty()) {
          EXPECT_EQ(steps.back(), SpillProgress::Step::kDone);
        }
        for (auto from = steps.begin(); from != steps.end();) {
          const auto end = std::find(from, steps.end(), SpillProgress::Step::kDone) + 1;
          EXPECT_TRUE(std::is_sorted(from, end));
          from = end;
        }
      }
      EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    }
  }
}

// A folder that takes no temporary file ends the run as kSpillFailed, with
// the folder and the system's reason in the report, whether a join or the
// input itself was to go there.
TEST(RunQueryTest, AFolderThatTakesNoFileEndsTheRun) {
  testing_util::TempDir tmp;
  const std::string input = twoTables(2000, 60000, true);
  StringSink output;
  StringSink console;
  QueryReport report;
  const Spilling spilling{tmp.file("missing"), nullptr, nullptr, 0};
  StringSource source(input);
  const InputText text = InputText::read(source);
  QueryStatus status;
  {
    const LimitFor limit(1 << 20);
    status = runQuery(
        text, output, console, [] {}, report, spilling);
  }
  EXPECT_EQ(status, QueryStatus::kSpillFailed);
  EXPECT_EQ(report.spillFolder, tmp.file("missing"));
  EXPECT_NE(report.spillError, 0);
  // So does an input that could not go to its temporary file, before a
  // byte of the output.
  StringSource piped(input);
  const InputText unspooled = InputText::spool(piped, tmp.file("missing"), 4096);
  ASSERT_TRUE(unspooled.spoolFailed());
  StringSink none;
  QueryReport spoolReport;
  EXPECT_EQ(runQuery(
                unspooled, none, console, [] {}, spoolReport, spilling),
            QueryStatus::kSpillFailed);
  EXPECT_EQ(spoolReport.spillFolder, tmp.file("missing"));
  EXPECT_NE(spoolReport.spillError, 0);
  EXPECT_TRUE(none.text.empty());
}

// A run's whole output is the text model's (support/text_model.h: the
// reader and the echo written from the README's rules, sharing no code with
// the program's), for the examples, the reader's fixtures, the end-to-end
// cases and random texts of every slip the format allows: blank lines,
// "\r\n" and a lone "\r", no final line break, spaces around commas,
// short and long rows, text after the query's ")", a header without "(".
TEST(RunQueryTest, TheWholeOutputIsTheTextModels) {
  std::vector<std::string> inputs;
  for (const char* folder : {"examples", "tests/textio/fixtures", "tests/e2e/cases"}) {
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(testing_util::sourceDir() / folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && (name == "input" || entry.path().extension() == ".txt")) {
        inputs.push_back(testing_util::readFile(entry.path()));
      }
    }
  }
  std::mt19937 rng(3901);
  const std::vector<std::string> pieces = {"Q(", "R, S", ")",  "(",  "A, B", ",",  ", ",   "  ",
                                           "x",  "1",    "\n", "\n", "\r\n", "\r", "\n\n", "T(C)"};
  for (int i = 0; i < 3000; ++i) {
    std::string text = i % 2 ? "Q(R, S)\n" : "";
    const std::size_t n = rng() % 40;
    for (std::size_t k = 0; k < n; ++k) text += pieces[rng() % pieces.size()];
    inputs.push_back(text);
  }
  ASSERT_GT(inputs.size(), 3000u);
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    StringSource source(input);
    StringSink output;
    StringSink console;
    runQuery(source, output, console, [] {});
    ASSERT_TRUE(testing_util::sameText(output.text, text_model::output(input)));
  }
}

// Keys of many shared columns over rows that hold a few of them: a short
// row's missing cells are empty, whether its key is hashed and compared
// cell by cell as it stands (keys of many columns) or padded (few), on
// either side, in any column order, with cells left empty outright ("a,,")
// or missing, in a two-table query and in the middle of a fold. Half the
// runs give every key one hash, so that every pair of keys met is compared.
TEST(RunQueryTest, WideKeysOfShortRowsAreTheTextModels) {
  std::mt19937 rng(4102);
  const std::vector<std::string> values = {"", "", "a", "b", "ab"};
  const auto header = [&](const std::string& table, const std::vector<std::string>& names) {
    std::string text = table + "(";
    for (std::size_t c = 0; c < names.size(); ++c) text += (c ? ", " : "") + names[c];
    return text + ")\n";
  };
  const auto rows = [&](std::size_t columns, std::size_t count) {
    std::string text;
    for (std::size_t r = 0; r < count; ++r) {
      // Mostly a few cells, at times all of them or more; never an empty
      // line, which would end the table.
      const std::size_t held = rng() % 4 == 0 ? columns + rng() % 3 : 1 + rng() % 3;
      std::string line;
      for (std::size_t c = 0; c < held; ++c) {
        if (c > 0) line += rng() % 2 ? "," : ", ";
        line += values[rng() % values.size()];
      }
      text += (line.empty() ? "," : line) + "\n";
    }
    return text;
  };
  for (int i = 0; i < 60; ++i) {
    SCOPED_TRACE(i);
    static constexpr std::size_t kShared[] = {3, join_detail::KeyColumns::kManyKeys + 6, 300};
    const std::size_t shared = kShared[i % 3];
    std::vector<std::string> left;
    for (std::size_t c = 0; c < shared; ++c) left.push_back("K" + std::to_string(c));
    left.push_back("A");
    std::shuffle(left.begin(), left.end(), rng);
    std::vector<std::string> right = left;
    right.erase(std::find(right.begin(), right.end(), "A"));
    right.push_back("B");
    std::shuffle(right.begin(), right.end(), rng);
    const bool fold = i % 4 >= 2;
    std::string input = fold ? "Q(L, R, T)\n\n" : "Q(L, R)\n\n";
    input += header("L", left) + rows(left.size(), 40) + "\n";
    input += header("R", right) + rows(right.size(), 40);
    if (fold) input += "\n" + header("T", {"B", "C"}) + rows(2, 5);
    const join_detail::HashSecret before = join_detail::processSecret();
    if (i % 2 == 1) join_detail::setSecretForTesting(join_detail::kEveryKeyCollides);
    StringSource source(input);
    StringSink output;
    StringSink console;
    runQuery(source, output, console, [] {});
    join_detail::setSecretForTesting(before);
    ASSERT_TRUE(testing_util::sameText(output.text, text_model::output(input))) << input;
  }
}

class BrokenSource : public ByteSource {
 public:
  std::ptrdiff_t read(std::span<char>) override { return -1; }
};

TEST(RunQueryTest, ReadErrorIsAnInputFailure) {
  BrokenSource source;
  StringSink output;
  QueryRun run(output);
  EXPECT_EQ(run(source), QueryStatus::kInputFailed);
}

}  // namespace
}  // namespace reljoiner
