#include "textio/echo.h"

#include <gtest/gtest.h>
#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "port/file.h"
#include "support/test_files.h"
#include "textio/byte_io.h"
#include "textio/input_text.h"

namespace reljoiner {
namespace {

struct EchoCase {
  std::string input;
  std::string echo;
};

TEST(EchoTest, EachLineEndedByOneLineBreakPlusOneMore) {
  const std::vector<EchoCase> cases = {
      {"a\nb\n", "a\nb\n\n"},
      {"a\nb", "a\nb\n"},
      {"", "\n"},
      {"\n", "\n\n"},
      {"a\r\nb\r\n", "a\nb\n\n"},
      {"a\r\nb", "a\nb\n"},
      {"a\r", "a\n"},
      {"a\rb", "a\rb\n"},
      {"a\r\r\n", "a\r\n\n"},
      {"\r\r", "\r\n"},
      {std::string("\0\xff\n", 3), std::string("\0\xff\n\n", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(echoOf(c.input), c.echo);
    // The same bytes reach both sinks.
    StringSource source(c.input);
    const InputText input = InputText::read(source);
    StringSink file;
    StringSink console;
    echoInput(input, file, console);
    EXPECT_EQ(file.text, c.echo);
    EXPECT_EQ(console.text, c.echo);
  }
}

// A mapped file is echoed a piece at a time, each copied unless it holds a
// "\r": the echo is the same wherever the pieces end, a "\r" in any piece
// (at its start, at its end, with its "\n" in the next) sending the rest,
// and only the rest, down the other path.
TEST(EchoTest, AMappedFileEchoesTheSameInPiecesOfAnySize) {
  std::vector<EchoCase> cases = {
      {"a\nb\n", "a\nb\n\n"},
      {"a\r\nb\r\n", "a\nb\n\n"},
      {"ab\ncd\r\nef\n", "ab\ncd\nef\n\n"},
      {"abc\ndef\r", "abc\ndef\n"},
      {"abc\rdef\n", "abc\rdef\n\n"},
      {"a\r\r\n", "a\r\n\n"},
      {"\r\r", "\r\n"},
  };
  std::string longer;
  for (int i = 0; i < 300; ++i) longer += "row" + std::to_string(i) + ",cell\n";
  cases.push_back({longer + "last\r\n", longer + "last\n\n"});
  testing_util::TempDir tmp;
  const std::string path = tmp.file("input.txt");
  for (const auto& c : cases) {
    testing_util::writeFile(testing_util::pathOf(path), c.input);
    const InputText input = InputText::fromFile(port::File::openForReading(path));
    ASSERT_NE(input.mappedFile(), nullptr);
    for (const std::size_t pieceBytes :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{64}, kEchoPiece}) {
      SCOPED_TRACE(testing::PrintToString(c.input) + " in pieces of " + std::to_string(pieceBytes));
      StringSink file;
      StringSink console;
      echoInput(input, file, console, pieceBytes);
      EXPECT_EQ(file.text, c.echo);
      EXPECT_EQ(console.text, c.echo);
    }
  }
}

#if defined(__linux__)
// How many of the pages of `bytes` (page-aligned) the system holds.
std::size_t residentPages(std::string_view bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((bytes.size() + page - 1) / page);
  if (::mincore(const_cast<char*>(bytes.data()), bytes.size(), in.data()) != 0) return 0;
  std::size_t resident = 0;
  for (const unsigned char p : in) resident += p & 1;
  return resident;
}

// Beside another pass over the same input (the reading of the query), the
// echo lets go of the pages that both have read, and of no others: those
// only the echo has passed stay for the other pass. The echo is whole
// either way.
TEST(EchoTest, BesideAnotherPassTheInputGoesOnlyBehindBoth) {
  testing_util::TempDir tmp;
  const std::string path = tmp.file("input.txt");
  std::string text;
  while (text.size() < (24 << 20)) text += "row" + std::to_string(text.size()) + ",cell\n";
  testing_util::writeFile(testing_util::pathOf(path), text);
  {
    // Clean pages, which the system may drop at once.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
  }
  // No room for the input's pages: all that both passes read may go.
  const InputText input = InputText::fromFile(port::File::openForReading(path), 0);
  ASSERT_NE(input.mappedFile(), nullptr);
  const std::string_view mapped = input.text();
  const std::size_t half = mapped.size() / 2;
  std::atomic<std::uint64_t> scanned{half};
  StringSink file;
  StringSink console;
  echoInput(input, file, console, 1 << 20, &scanned);
  EXPECT_EQ(file.text, text + "\n");  // no "\r" in it: the lines, then one more break
  EXPECT_EQ(console.text, file.text);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::string_view first = mapped.substr(0, 8 << 20);
  const std::string_view second = mapped.substr((half / page + 1) * page);
  EXPECT_LT(residentPages(first), first.size() / page / 4);
  EXPECT_EQ(residentPages(second), (second.size() + page - 1) / page);
  EXPECT_EQ(mapped, text);  // what went is read again as it was
}
#endif

}  // namespace
}  // namespace reljoiner
