#include "base/pod_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace reljoiner {
namespace {

// Enough elements to cross the sizes where growth remaps pages and where
// room is backed ahead of use.
constexpr std::size_t kMany = 3'000'000;

TEST(PodBufferTest, KeepsEveryElementThroughGrowthCopiesAndMoves) {
  PodBuffer<std::uint32_t> a;
  for (std::size_t i = 0; i < kMany; ++i) a.push_back(static_cast<std::uint32_t>(i * 7));
  a.append(3, 42u);
  const std::uint32_t tail[] = {1, 2};
  a.append(tail, 2);
  ASSERT_EQ(a.size(), kMany + 5);

  PodBuffer<std::uint32_t> copy = a;
  copy.push_back(9);
  PodBuffer<std::uint32_t> moved = std::move(a);
  EXPECT_EQ(a.size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
  EXPECT_EQ(moved.size(), kMany + 5);
  EXPECT_EQ(copy.size(), kMany + 6);
  for (std::size_t i = 0; i < kMany; i += 9973) {
    ASSERT_EQ(moved[i], i * 7);
    ASSERT_EQ(copy[i], i * 7);
  }
  EXPECT_EQ(moved[kMany], 42u);
  EXPECT_EQ(moved.back(), 2u);
  EXPECT_EQ(copy.back(), 9u);
}

TEST(PodBufferTest, ResizeForOverwriteKeepsWhatWasThere) {
  PodBuffer<char> b;
  b.append("abc", 3);
  b.resizeForOverwrite(kMany);
  ASSERT_EQ(b.size(), kMany);
  b[kMany - 1] = 'z';
  EXPECT_EQ(b[0], 'a');
  EXPECT_EQ(b[2], 'c');
  EXPECT_EQ(b.back(), 'z');
  b.resizeForOverwrite(1);
  EXPECT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0], 'a');
}

TEST(PodBufferTest, ShrinkToFitKeepsTheElementsAndRoomToGrowAgain) {
  PodBuffer<std::uint64_t> b;
  for (std::size_t i = 0; i < kMany; ++i) b.push_back(i);
  b.resizeForOverwrite(kMany / 3);
  b.shrinkToFit();
  ASSERT_EQ(b.size(), kMany / 3);
  for (std::size_t i = 0; i < b.size(); i += 997) ASSERT_EQ(b[i], i);
  EXPECT_EQ(b.back(), kMany / 3 - 1);
  for (std::size_t i = 0; i < kMany; ++i) b.push_back(i);  // grows from where it was cut
  EXPECT_EQ(b.size(), kMany / 3 + kMany);
  EXPECT_EQ(b[kMany / 3 + 5], 5u);

  // Emptied, it holds no block at all, and can take elements again.
  b.resizeForOverwrite(0);
  b.shrinkToFit();
  EXPECT_EQ(b.data(), nullptr);
  b.push_back(7);
  EXPECT_EQ(b.back(), 7u);
}

}  // namespace
}  // namespace reljoiner
