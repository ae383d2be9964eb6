#include "base/offsets.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/flat_lists.h"

namespace reljoiner {
namespace {

std::vector<std::uint64_t> valuesOf(const OffsetView& view) {
  return std::vector<std::uint64_t>(view.begin(), view.end());
}

// Parts of one shared array, as tables hold their line starts: a view reads
// its run of values whether the array stayed narrow or was widened before
// the view was made, and still after the array is moved.
TEST(OffsetViewTest, ReadsItsRunOfANarrowOrWideArray) {
  for (const bool widened : {false, true}) {
    SCOPED_TRACE(widened ? "wide" : "narrow");
    OffsetArray array(/*narrowLimit=*/1000);
    for (const std::uint64_t value : {5, 6, 7, 999}) array.push_back(value);
    if (widened) array.push_back(1'000'000'000'000);
    array.shrinkToFit();
    ASSERT_EQ(array.wide(), widened);
    const OffsetView middle = array.view(1, 3);
    const OffsetView none = array.view(2, 0);
    const OffsetArray moved = std::move(array);
    EXPECT_EQ(valuesOf(middle), (std::vector<std::uint64_t>{6, 7, 999}));
    EXPECT_TRUE(none.empty());
    if (widened) {
      EXPECT_EQ(valuesOf(moved.view(3, 2)), (std::vector<std::uint64_t>{999, 1'000'000'000'000}));
    }
  }
}

// Lists of indices, as the fold keeps them per join: empty lists among the
// others, and a value past 32 bits turning every list wide without changing
// one. Each list is read by index and by iterators, also as a copy made from
// begin() and end() of two separate views of it.
TEST(FlatListsTest, ListsReadBackAsAddedNarrowOrWide) {
  using List = std::vector<std::size_t>;
  const std::vector<List> added = {{3, 1, 4}, {}, {1}, {5, 9, 2, 6}, {}, {}, {5, 3}};
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    FlatLists lists;
    for (const List& list : added) lists.add(list);
    std::vector<List> expected = added;
    if (wide) {
      const List big = {std::size_t{1} << 40, 7};
      lists.add(big);
      expected.push_back(big);
    }
    ASSERT_EQ(lists.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      const OffsetView list = lists[i];
      ASSERT_EQ(list.size(), expected[i].size());
      for (std::size_t k = 0; k < list.size(); ++k) EXPECT_EQ(list[k], expected[i][k]);
      EXPECT_EQ(List(lists[i].begin(), lists[i].end()), expected[i]);
      List looped;
      for (const std::size_t item : lists[i]) looped.push_back(item);
      EXPECT_EQ(looped, expected[i]);
      if (!list.empty()) {
        EXPECT_EQ(list.back(), expected[i].back());
        EXPECT_EQ(list.indexOf(expected[i].back()), expected[i].size() - 1);
      }
      EXPECT_EQ(list.indexOf(8), list.size());  // in no list
    }
  }
}

}  // namespace
}  // namespace reljoiner
