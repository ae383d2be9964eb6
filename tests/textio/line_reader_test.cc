/*
 * Checks that lines, delimited runs and the tee come out the same however a source divides its
 * bytes into reads. The tests put a LineReader over an in-memory source with a chosen chunk size,
 * or over one that fails on its second read, and pull lines until nextLine returns false. The
 * reader keeps its position between calls, so skipPast, countUntil, nextLine and drain each
 * continue where the one before stopped.
 */
#include "textio/line_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "textio/byte_io.h"

namespace reljoiner {
namespace {

std::vector<std::string> allLines(std::string_view text, std::size_t chunk) {
  StringSource source(text, chunk);
  LineReader reader(source);
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.nextLine(line)) lines.emplace_back(line);
  // The failing call also empties the view, so no caller is left holding the last line.
  EXPECT_TRUE(line.empty());
  EXPECT_FALSE(reader.nextLine(line));  // stays at the end
  return lines;
}

struct LinesCase {
  std::string text;
  std::vector<std::string> lines;
};

TEST(LineReaderTest, SplitsLinesWhereverTheReadsCut) {
  const std::vector<LinesCase> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r", {"a"}},        // a last "\r" belongs to the line break
      {"a\rb\n", {"a\rb"}},  // a lone "\r" is text
      {"a\r\r\n", {"a\r"}},  // only one "\r" goes
      {"\r\n\r\n", {"", ""}},
      {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
  };
  for (const auto& c : cases) {
    // Chunk 1 parts "\r" from its "\n": the reader can't tell a line break from text until the
    // next byte or the end arrives.
    for (const std::size_t chunk : {0, 1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << "text: \"" << c.text << "\" chunk " << chunk);
      EXPECT_EQ(allLines(c.text, chunk), c.lines);
    }
  }
}

TEST(LineReaderTest, LinesLongerThanItsBuffer) {
  // Three MiB at 65536 bytes a read means at least 48 reads for one line. The second long line
  // also ends without a line break.
  const std::string big(3 << 20, 'x');
  const std::string text = "s\n" + big + "\n" + big + "y";
  EXPECT_EQ(allLines(text, 0), (std::vector<std::string>{"s", big, big + "y"}));
  EXPECT_EQ(allLines(text, 65536), (std::vector<std::string>{"s", big, big + "y"}));
}

TEST(LineReaderTest, DelimitedRunsAcrossLinesAndReads) {
  const std::string text = "Query\nname(R,\n S, T) rest\nnext";
  for (const std::size_t chunk : {0, 1, 4}) {
    SCOPED_TRACE(chunk);
    StringSource source(text, chunk);
    LineReader reader(source);
    ASSERT_TRUE(reader.skipPast('('));
    // Two commas lie between the parentheses, one before a line break, which doesn't stop the
    // count. The ")" is consumed, so the next line starts at " rest", its space kept.
    EXPECT_EQ(reader.countUntil(')', ','), std::optional<std::size_t>(2));
    std::string_view line;
    ASSERT_TRUE(reader.nextLine(line));
    EXPECT_EQ(line, " rest");
    ASSERT_TRUE(reader.nextLine(line));
    EXPECT_EQ(line, "next");
  }
}

TEST(LineReaderTest, DelimiterMissing) {
  StringSource noOpen("no parenthesis\n");
  LineReader a(noOpen);
  EXPECT_FALSE(a.skipPast('('));
  // Running out of input is not a read error.
  EXPECT_FALSE(a.readFailed());

  StringSource noClose("(a, b\n");
  LineReader b(noClose);
  ASSERT_TRUE(b.skipPast('('));
  // A comma was counted before the input ended, yet the result is nullopt, not 1.
  EXPECT_EQ(b.countUntil(')', ','), std::nullopt);
}

TEST(LineReaderTest, TeeSeesEveryByteOnceAlsoAfterDrain) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "row " + std::to_string(i) + "\n";
  StringSource source(text, 100000);
  StringSink tee;
  LineReader reader(source, &tee);
  std::string_view line;
  ASSERT_TRUE(reader.nextLine(line));
  EXPECT_EQ(line, "row 0");
  // The first read brought far more than "row 0": those buffered bytes must reach the tee once,
  // neither skipped nor repeated by drain.
  reader.drain();
  EXPECT_EQ(tee.text, text);
  EXPECT_FALSE(reader.nextLine(line));
}

class FailingSource : public ByteSource {
 public:
  // Needs a buffer of at least two bytes; -1 reports an error, where 0 would mean the end.
  std::ptrdiff_t read(std::span<char> buf) override {
    if (served_) return -1;
    served_ = true;
    buf[0] = 'a';
    buf[1] = '\n';
    return 2;
  }

 private:
  bool served_ = false;
};

TEST(LineReaderTest, ReadErrorEndsTheInputAndIsReported) {
  FailingSource source;
  LineReader reader(source);
  std::string_view line;
  ASSERT_TRUE(reader.nextLine(line));
  EXPECT_EQ(line, "a");
  EXPECT_FALSE(reader.nextLine(line));
  EXPECT_TRUE(reader.readFailed());
}

}  // namespace
}  // namespace reljoiner
