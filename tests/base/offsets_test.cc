#include "base/offsets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace reljoiner {
namespace {

std::vector<std::uint64_t> valuesOf(const OffsetView& view) {
  std::vector<std::uint64_t> values;
  for (std::size_t i = 0; i < view.size(); ++i) values.push_back(view[i]);
  return values;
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

}  // namespace
}  // namespace reljoiner
