#include "textio/echo.h"

#include <gtest/gtest.h>

#include <cstddef>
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

}  // namespace
}  // namespace reljoiner
