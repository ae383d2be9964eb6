#include "query/query.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/test_files.h"
#include "table/table.h"
#include "textio/byte_io.h"
#include "textio/input_reader.h"
#include "textio/result_writer.h"
#include "textio/table_io.h"

namespace reljoiner {
namespace {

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
  EXPECT_TRUE(output.text == input + "\n" + expected.block);
  return run.outputAtPause;
}

// Accepts `budget` bytes, then fails like a full disk.
class FillingSink : public OutputSink {
 public:
  explicit FillingSink(std::size_t budget) : budget_(budget) {}
  void write(std::string_view bytes) override {
    if (failed_ || bytes.size() > budget_) {
      failed_ = true;
      return;
    }
    budget_ -= bytes.size();
    written += bytes.size();
  }
  bool failed() const override { return failed_; }
  std::size_t written = 0;

 private:
  std::size_t budget_;
  bool failed_ = false;
};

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
  FillingSink output(1 << 20);
  QueryRun run(output);
  EXPECT_EQ(run(source), QueryStatus::kOutputFailed);
  EXPECT_LE(output.written, std::size_t{1} << 20);
}

TEST(RunQueryTest, AFullOutputDuringTheEchoSkipsTheJoins) {
  StringSource source("Q(R, S)\n\nR(A)\na\n\nS(B)\nb\n");
  FillingSink output(4);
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
