/*
 * Two threads append to one plain vector in strict alternation through a shared Turns, and a
 * thread waiting on a turn nobody passes is let go by stop().
 */
#include "base/turns.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace reljoiner {
namespace {

TEST(TurnsTest, ThreadsWriteInTurnOrderWhateverTheirTiming) {
  constexpr std::size_t kRounds = 2000;
  for (int repeat = 0; repeat < 5; ++repeat) {
    Turns turns;
    std::vector<std::size_t> order;
    const auto player = [&](std::size_t first) {
      for (std::size_t k = first; k < kRounds; k += 2) {
        ASSERT_TRUE(turns.await(k));
        order.push_back(k);  // only the turn's holder touches it
        turns.pass(k);
      }
    };
    std::thread other(player, 1);
    player(0);
    other.join();
    ASSERT_EQ(order.size(), kRounds);
    for (std::size_t k = 0; k < kRounds; ++k) ASSERT_EQ(order[k], k);
  }
}

TEST(TurnsTest, StoppingReleasesAWaiter) {
  Turns turns;
  bool granted = true;
  // Nobody passes a turn here, so await(5) can return only through stop(), even when the stop
  // comes before the wait begins.
  std::thread waiter([&] { granted = turns.await(5); });
  turns.stop();
  waiter.join();
  EXPECT_FALSE(granted);
  EXPECT_TRUE(turns.stopped());
  EXPECT_FALSE(turns.await(0));
}

}  // namespace
}  // namespace reljoiner
