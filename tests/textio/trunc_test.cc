#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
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
  std::vector<std::string_view> items(1000002);
  const char* begin = row.data();
  const char* end = row.data() + row.size();
  Cut cut = cutItems<true>(begin, end, items.data(), 1);
  EXPECT_EQ(cut.stop, begin + 1);
  EXPECT_EQ(cut.items, 1u);
  EXPECT_EQ(items[0], "a");
  cut = cutItems<true>(begin, end, items.data(), 2);
  EXPECT_EQ(cut.stop, begin + 4);
  EXPECT_EQ(cut.items, 2u);
  EXPECT_EQ(items[1], "b");
  // Room for every item: all of them, up to the line break.
  cut = cutItems<true>(begin, end, items.data(), items.size());
  EXPECT_EQ(*cut.stop, '\n');
  EXPECT_EQ(cut.items, 1000002u);
  EXPECT_EQ(items.back(), "");
}

// The commas are found a block of bytes at a time: items, the space after a
// comma, the line break and the last item wanted must come out the same
// wherever they fall against a block's edge. Checked against the rule
// written out byte by byte, over every text of a small alphabet placed at
// every offset up to past two blocks, and with bytes before it that may be
// read but must not be cut.
// The rule written out byte by byte, up to the first line break: the items
// as far as `maxItems`, and where the cutting stopped.
std::size_t byTheRule(std::string_view text, std::size_t maxItems,
                      std::vector<std::string_view>& items) {
  std::size_t item = 0;
  std::size_t p = 0;
  for (; p < text.size() && text[p] != '\n'; ++p) {
    if (text[p] != ',') continue;
    items.push_back(text.substr(item, p - item));
    if (--maxItems == 0) return p;
    item = p + 1;
    if (item < text.size() && text[item] == ' ') ++item;
  }
  items.push_back(text.substr(item, p - item));
  return p;
}

// Every text of a small alphabet of pieces, placed so that each falls at
// every offset against a block's edge, up to past two blocks.
template <typename Check>
void forEveryPlacedText(const Check& check) {
  const std::vector<std::string> pieces = {",", ", ", ",,", "\n", "ab", "x", " ", "\r\n", ",\n"};
  for (std::size_t pad = 0; pad < 40; ++pad) {
    for (const std::string& a : pieces) {
      for (const std::string& b : pieces) {
        check(pad, std::string(pad, 'v') + a + std::string(pad % 7, 'w') + b + "z");
      }
    }
  }
}

TEST(CutItemsTest, AgreesWithTheRuleAcrossBlockEdges) {
  forEveryPlacedText([](std::size_t pad, const std::string& text) {
    for (const std::size_t maxItems : {std::size_t{1}, std::size_t{2}, std::size_t{3},
                                       std::numeric_limits<std::size_t>::max()}) {
      SCOPED_TRACE(testing::Message()
                   << "pad " << pad << ", maxItems " << maxItems << ": \"" << text << "\"");
      std::vector<std::string_view> expected;
      const std::size_t stop = byTheRule(text, maxItems, expected);
      // Cut alone, and cut where the bytes before it (commas and line
      // breaks, all to be ignored) may be read too.
      const std::string before(20, ',');
      const std::string withBefore = before + text;
      for (const bool readBefore : {false, true}) {
        SCOPED_TRACE(readBefore ? "bytes before readable" : "alone");
        const char* begin = readBefore ? withBefore.data() + before.size() : text.data();
        std::vector<std::string_view> items(std::min(maxItems, text.size() + 1));
        const Cut cut = cutItems<true>(begin, begin + text.size(), items.data(), items.size(),
                                       readBefore ? withBefore.data() : nullptr);
        EXPECT_EQ(cut.stop - begin, static_cast<std::ptrdiff_t>(stop));
        items.resize(cut.items);
        for (std::size_t k = 0; k < items.size() && k < expected.size(); ++k) {
          EXPECT_EQ(items[k].data() - begin, expected[k].data() - text.data());
        }
        EXPECT_EQ(items, expected);
      }
    }
  });
}

// Skipping items counts the commas a block at a time and must land where the
// rule's item starts, the dropped space and the line's end included,
// wherever they fall against a block's edge; past the line's last item it
// finds none.
TEST(SkipItemsTest, LandsWhereTheRulesItemStarts) {
  forEveryPlacedText([](std::size_t pad, const std::string& text) {
    std::vector<std::string_view> items;
    byTheRule(text, std::numeric_limits<std::size_t>::max(), items);
    for (std::size_t skip = 1; skip <= items.size() + 1; ++skip) {
      SCOPED_TRACE(testing::Message()
                   << "pad " << pad << ", skip " << skip << ": \"" << text << "\"");
      const char* item = skipItems(text.data(), text.data() + text.size(), skip);
      if (skip < items.size()) {
        EXPECT_EQ(item, items[skip].data());
      } else {
        EXPECT_EQ(item, nullptr);
      }
    }
  });
}

}  // namespace
}  // namespace reljoiner
