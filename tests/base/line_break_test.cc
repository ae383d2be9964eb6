#include "base/line_break.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reljoiner {
namespace {

TEST(LineEndTest, OneCarriageReturnBeforeTheBreakBelongsToIt) {
  struct Case {
    std::string text;
    std::size_t begin;
    std::size_t breakAt;
    std::size_t end;
  };
  const std::vector<Case> cases = {
      {"a\nb", 0, 1, 1},     // a plain "\n"
      {"a\r\nb", 0, 2, 1},   // "\r\n"
      {"a\r", 0, 2, 1},      // a "\r" as the input's last byte
      {"a\r\r\n", 0, 3, 2},  // only one "\r" is taken
      {"\r\n", 0, 1, 0},     // a line that is only its break
      {"\n", 0, 0, 0},       // an empty line
      {"x\n\r\n", 2, 3, 2},  // a later line: the "\r" is its own
      {"x\r\ny", 2, 3, 3},   // a line ending at the end, no "\r"
      {"a\rb\n", 0, 3, 3},   // a "\r" inside is data
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " from " + std::to_string(c.begin));
    EXPECT_EQ(lineEnd(c.text, c.begin, c.breakAt), c.end);
  }
}

}  // namespace
}  // namespace reljoiner
