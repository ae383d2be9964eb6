#include "cli/driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_files.h"
#include "table/table.h"
#include "textio/byte_io.h"
#include "textio/input_reader.h"
#include "textio/result_writer.h"

namespace reljoiner {
namespace {

// Records what the program shows and, at each pause, what the output held.
class RecordingConsole : public Console {
 public:
  explicit RecordingConsole(const StringSink* output = nullptr) : output_(output) {}
  void write(std::string_view bytes) override { text.append(bytes); }
  void pause() override { outputAtPause.push_back(output_ ? output_->text : std::string()); }

  std::string text;
  std::vector<std::string> outputAtPause;

 private:
  const StringSink* output_;
};

// Shows nothing, and calls `atPause` at each pause.
class FileConsole : public Console {
 public:
  explicit FileConsole(std::function<void()> atPause) : atPause_(std::move(atPause)) {}
  void write(std::string_view) override {}
  void pause() override { atPause_(); }

 private:
  std::function<void()> atPause_;
};

// Accepts `budget` bytes, then fails like a full disk.
class FillingSink : public ByteSink {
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
  RecordingConsole console(&output);
  EXPECT_EQ(runQuery(source, console, output), QueryStatus::kDone);
  const std::string echo = input + "\n";
  EXPECT_EQ(console.text, echo);
  EXPECT_EQ(console.outputAtPause, (std::vector<std::string>{echo, echo}));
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
    RecordingConsole console;
    EXPECT_EQ(runQuery(source, console, output), c.status);
    EXPECT_EQ(output.text, c.input + "\n" + c.block);
    EXPECT_EQ(console.text, c.input + "\n");
    EXPECT_TRUE(console.outputAtPause.empty());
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
  RecordingConsole console;
  EXPECT_EQ(runQuery(source, console, output), QueryStatus::kOutputFailed);
  EXPECT_LE(output.written, std::size_t{1} << 20);
}

TEST(RunQueryTest, AFullOutputDuringTheEchoSkipsTheJoins) {
  StringSource source("Q(R, S)\n\nR(A)\na\n\nS(B)\nb\n");
  FillingSink output(4);
  RecordingConsole console;
  EXPECT_EQ(runQuery(source, console, output), QueryStatus::kOutputFailed);
  EXPECT_TRUE(console.outputAtPause.empty());
}

// The last join is written in chunks by two threads: many chunks, keys
// repeated on both sides, must still come out in left-row order.
TEST(RunQueryTest, LargeLastJoinComesOutInLeftRowOrder) {
  std::string input = "Q(R, S)\n\nR(L, K)\n";
  for (int i = 0; i < 70000; ++i) input += std::to_string(i) + "," + std::to_string(i % 997) + "\n";
  input += "\nS(K, V)\n";
  for (int i = 0; i < 3000; ++i)
    input += std::to_string(i % 1013) + ",v" + std::to_string(i) + "\n";

  StringSource source(input);
  StringSink output;
  RecordingConsole console;
  ASSERT_EQ(runQuery(source, console, output), QueryStatus::kDone);

  const QueryTables q = readQuery(input);
  Table joined = toTable(q.tables[0]);
  joined.Join(toTable(q.tables[1]));
  StringSink expected;
  writeResult(expected, joined);
  ASSERT_GT(joined.rowCount(), 200000u);
  EXPECT_TRUE(output.text == input + "\n" + expected.text);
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

  StringSource source(input);
  StringSink output;
  RecordingConsole console(&output);
  ASSERT_EQ(runQuery(source, console, output), QueryStatus::kDone);

  const QueryTables q = readQuery(input);
  Table joined = toTable(q.tables[0]);
  joined.Join(toTable(q.tables[1]));
  joined.Join(toTable(q.tables[2]));
  StringSink expected;
  writeResult(expected, joined);
  ASSERT_GT(joined.rowCount(), 50000u);
  EXPECT_TRUE(output.text == input + "\n" + expected.text);
  EXPECT_EQ(console.outputAtPause, (std::vector<std::string>{input + "\n", input + "\n"}));
}

// Over an old output longer than the new one, the file holds the echo and
// nothing of the old at the pause before the join, and just the new output
// at the end.
TEST(RunQueryTest, AnOldOutputIsGoneByTheFirstPause) {
  const std::string input = "Q(R, S)\n\nR(A, B)\n1,x\n\nS(B, C)\nx,p\n";
  testing_util::TempDir dir;
  const std::string path = dir.file("out.txt");
  testing_util::writeFile(path, std::string(100000, 'o'));
  std::vector<std::string> atPause;
  FileConsole console([&] { atPause.push_back(testing_util::readFile(path)); });
  {
    FileSink output(port::File::openForWriting(path));
    output.writeOverOldBytes();
    StringSource source(input);
    EXPECT_EQ(runQuery(source, console, output), QueryStatus::kDone);
    EXPECT_TRUE(output.close());
  }
  const std::string echo = testing_util::platformText(input + "\n");
  EXPECT_EQ(atPause, std::vector<std::string>{echo});
  EXPECT_EQ(testing_util::readFile(path),
            testing_util::platformText(input + "\n\nresult(A, B, C)\n1,x,p\n"));
}

class BrokenSource : public ByteSource {
 public:
  std::ptrdiff_t read(std::span<char>) override { return -1; }
};

TEST(RunQueryTest, ReadErrorIsAnInputFailure) {
  BrokenSource source;
  StringSink output;
  RecordingConsole console;
  EXPECT_EQ(runQuery(source, console, output), QueryStatus::kInputFailed);
}

}  // namespace
}  // namespace reljoiner
