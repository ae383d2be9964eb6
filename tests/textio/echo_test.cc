#include "textio/echo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textio/byte_io.h"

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
    // Every way of cutting the input into two pieces, so that a "\r\n" split
    // between reads is still seen as one line break.
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "input: \"" << c.input << "\" cut at " << cut);
      StringSink file;
      StringSink console;
      EchoSink echo(file, console);
      echo.write(std::string_view(c.input).substr(0, cut));
      echo.write(std::string_view(c.input).substr(cut));
      echo.finish();
      EXPECT_EQ(file.text, c.echo);
      EXPECT_EQ(console.text, c.echo);
    }
  }
}

}  // namespace
}  // namespace reljoiner
