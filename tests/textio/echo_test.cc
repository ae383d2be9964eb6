#include "textio/echo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace reljoiner
