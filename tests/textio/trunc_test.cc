#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "textio/trunc.h"

namespace reljoiner {
namespace {

struct TruncCase {
  std::string_view text;
  std::vector<std::string_view> items;
};

TEST(TruncTest, SplitsAtCommasDroppingOneSpaceAfterEach) {
  const std::vector<TruncCase> cases = {
      {"A, B,C", {"A", "B", "C"}},
      {"A,  B", {"A", " B"}},  // only the first space goes
      {"A ,B", {"A ", "B"}},   // spaces before a comma stay
      {"A,", {"A", ""}},
      {",A", {"", "A"}},
      {"", {""}},
      {" A", {" A"}},
      {",", {"", ""}},
      {", ", {"", ""}},
      {",,", {"", "", ""}},
      {"a b,c d", {"a b", "c d"}},
      {"A,\tB", {"A", "\tB"}},  // only a space is dropped
      {"x\r,y", {"x\r", "y"}},
      {std::string_view("a\0b,\xff", 5), {std::string_view("a\0b", 3), "\xff"}},
  };
  std::vector<std::string_view> reused = {"stale", "stale", "stale", "stale", "stale"};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "text: \"" << c.text << "\"");
    EXPECT_EQ(trunc(c.text), c.items);
    // The buffer-reusing form leaves nothing of an earlier split behind.
    EXPECT_EQ(trunc(c.text, reused), c.items.size());
    EXPECT_EQ(reused, c.items);
  }
}

// A table reads no more items of a row than it has columns: a row of a
// million commas in a one-column table is cut once, at its first comma.
TEST(CutItemsTest, StopsAfterTheItemsWanted) {
  const std::string row = "a, b" + std::string(1000000, ',') + "\nnext";
  std::vector<std::string_view> items;
  const char* begin = row.data();
  const char* end = row.data() + row.size();
  EXPECT_EQ(cutItems<true>(begin, end, items, 1), begin + 1);
  EXPECT_EQ(items, (std::vector<std::string_view>{"a"}));
  items.clear();
  EXPECT_EQ(cutItems<true>(begin, end, items, 2), begin + 4);
  EXPECT_EQ(items, (std::vector<std::string_view>{"a", "b"}));
  // Without a bound: every item, up to the line break.
  items.clear();
  EXPECT_EQ(*cutItems<true>(begin, end, items), '\n');
  EXPECT_EQ(items.size(), 1000002u);
}

}  // namespace
}  // namespace reljoiner
