#include "textio/byte_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <string_view>

#include "base/memory_budget.h"
#include "port/file.h"
#include "support/test_files.h"

namespace reljoiner {
namespace {

std::string withBreaks(std::string_view text, std::string_view lineBreak) {
  PodBuffer<char> out;
  out.append("[", 1);
  appendWithLineBreaks(out, text, lineBreak);
  return std::string(out.data(), out.size());
}

TEST(AppendWithLineBreaksTest, NothingToAnEmptyBuffer) {
  PodBuffer<char> out;
  EXPECT_FALSE(appendWithLineBreaks(out, std::string_view(), "\r\n"));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(appendWithLineBreaks(out, "\n", "\r\n"));
  EXPECT_EQ(std::string_view(out.data(), out.size()), "\r\n");
}

TEST(AppendWithLineBreaksTest, EachNewlineBecomesTheBreak) {
  struct Case {
    std::string_view text;
    std::string_view lineBreak;
    std::string_view expected;  // after what the buffer held, "["
  };
  const Case cases[] = {
      {"", "\r\n", "["},
      {"\n", "\r\n", "[\r\n"},
      {"a", "\r\n", "[a"},
      {"a\nb\n", "\r\n", "[a\r\nb\r\n"},
      {"\n\n\n", "\r\n", "[\r\n\r\n\r\n"},
      {"a\r\nb", "\r\n", "[a\r\r\nb"},  // a "\r" already there is data
      {"a\nb", "\n", "[a\nb"},
      {"a\nb", "", "[ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(withBreaks(c.text, c.lineBreak), c.expected);
  }
}

// Newlines at every place of the 16-byte blocks the search looks at, runs of
// them, and lines of every length up to past each way of copying them,
// against the rule applied byte by byte.
TEST(AppendWithLineBreaksTest, AgreesWithTheRuleAcrossBlocks) {
  std::mt19937 rng(16);
  for (int i = 0; i < 1500; ++i) {
    std::string text(static_cast<std::size_t>(rng() % 200), 'x');
    const unsigned oneIn = i % 3 == 0 ? 2 : i % 3 == 1 ? 12 : 50;  // newline density
    for (std::size_t k = 0; k < text.size(); ++k) {
      text[k] = rng() % oneIn == 0 ? '\n' : static_cast<char>('a' + k % 26);
    }
    std::string expected = "[";
    for (const char c : text) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_EQ(withBreaks(text, "\r\n"), expected) << testing::PrintToString(text);
  }
}

// A sink that charges its writes (an output held in memory) takes each
// write's bytes from the budget, copies and buffered writes alike, and
// keeps them charged after it closes; the write that would pass the budget
// throws and puts nothing in the file.
TEST(FileSinkTest, ChargedWritesHoldTheBudgetAndStopAtIt) {
  testing_util::TempDir tmp;
  const std::string copied(300 << 10, 'c');
  testing_util::writeFile(tmp.file("source"), copied);
  const port::File source = port::File::openForReading(tmp.file("source"));
  MemoryBudget::settleThread();
  const std::uint64_t limit = MemoryBudget::limit();
  const std::uint64_t start = MemoryBudget::charged();
  MemoryBudget::setLimit(start + (1 << 20));
  bool threw = false;
  std::uint64_t held = 0;
  {
    FileSink sink(port::File::openForWriting(tmp.file("out")));
    sink.chargeWrites();
    sink.write(std::string(500 << 10, 'w'));
    sink.write("short");
    sink.writeCopyOf(source, 0, copied);
    try {
      sink.write(std::string(300 << 10, 'x'));
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    EXPECT_TRUE(sink.close());
  }
  MemoryBudget::settleThread();
  held = MemoryBudget::charged() - start;
  MemoryBudget::setLimit(limit);
  EXPECT_TRUE(threw);
  // The buffer let go of with the sink: what is still held is the file's.
  EXPECT_EQ(held, (800u << 10) + 5);
  MemoryBudget::release(static_cast<std::size_t>(held));
  EXPECT_EQ(testing_util::readFile(tmp.file("out")),
            std::string(500 << 10, 'w') + "short" + copied);
}

}  // namespace
}  // namespace reljoiner
