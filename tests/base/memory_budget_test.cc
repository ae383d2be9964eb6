#include "base/memory_budget.h"

#include <gtest/gtest.h>

#include <new>

#include "base/pod_buffer.h"

namespace reljoiner {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Sets a limit for one test and puts the process's back. The thread's
// credit goes back first, so that each charge below reaches the limit: the
// tests may share a process and a thread.
class LimitFor {
 public:
  explicit LimitFor(std::uint64_t bytes) : before_(MemoryBudget::limit()) {
    MemoryBudget::settleThread();
    MemoryBudget::setLimit(bytes);
  }
  ~LimitFor() { MemoryBudget::setLimit(before_); }

 private:
  std::uint64_t before_;
};

TEST(MemoryBudgetTest, ChargesUpToTheLimitAndNoFurther) {
  MemoryBudget::settleThread();
  const LimitFor limit(MemoryBudget::charged() + 1000);
  EXPECT_TRUE(MemoryBudget::tryCharge(600));
  EXPECT_TRUE(MemoryBudget::tryCharge(400));
  // A refused charge leaves the account as it was.
  EXPECT_FALSE(MemoryBudget::tryCharge(1));
  EXPECT_THROW(MemoryBudget::charge(1), std::bad_alloc);
  MemoryBudget::release(400);
  EXPECT_TRUE(MemoryBudget::tryCharge(400));
  EXPECT_FALSE(MemoryBudget::tryCharge(static_cast<std::size_t>(-1)));
  MemoryBudget::release(1000);
}

TEST(MemoryBudgetTest, UnlimitedTakesAnyCharge) {
  const LimitFor limit(MemoryBudget::kUnlimited);
  const std::uint64_t before = MemoryBudget::charged();
  EXPECT_TRUE(MemoryBudget::tryCharge(std::size_t{1} << 40));
  EXPECT_EQ(MemoryBudget::charged(), before + (std::uint64_t{1} << 40));
  MemoryBudget::release(std::size_t{1} << 40);
  EXPECT_EQ(MemoryBudget::charged(), before);
}

// The budget is the least of what each limit leaves, less its margin; a
// limit the system does not set leaves everything.
TEST(MemoryBudgetTest, TheBudgetIsTheLeastLimitLessItsMargin) {
  constexpr std::uint64_t none = port::kNoLimit;
  struct Case {
    const char* what;
    port::MemoryLimits limits;
    std::uint64_t budget;
  };
  const Case cases[] = {
      {"no limit at all", {none, none, none, none}, MemoryBudget::kUnlimited},
      {"a cgroup of 64 MiB: less 6 MiB and an eighth", {64 * kMiB, none, none, none}, 50 * kMiB},
      {"a cgroup all used", {0, none, none, none}, 0},
      {"a cgroup below its margin", {5 * kMiB, none, none, none}, 0},
      {"address space: less 16 MiB and an eighth", {none, 160 * kMiB, none, none}, 124 * kMiB},
      {"data: less 4 MiB and an eighth", {none, none, 64 * kMiB, none}, 52 * kMiB},
      {"available memory: less 64 MiB and a sixteenth",
       {none, none, none, 1024 * kMiB},
       896 * kMiB},
      {"the least of them", {64 * kMiB, 160 * kMiB, 64 * kMiB, 1024 * kMiB}, 50 * kMiB},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(budgetFrom(c.limits), c.budget) << c.what;
  }
}

// A PodBuffer charges the room it backs before it backs it, gives it all
// back when it goes, and fails as the system would past the budget.
TEST(MemoryBudgetTest, APodBufferChargesWhatItBacks) {
  const std::uint64_t before = MemoryBudget::charged();
  {
    PodBuffer<char> buffer;
    buffer.append(3 * kMiB, 'x');
    EXPECT_GE(MemoryBudget::charged(), before + 3 * kMiB);
    PodBuffer<char> copy = buffer;
    PodBuffer<char> moved = std::move(copy);
    EXPECT_GE(MemoryBudget::charged(), before + 6 * kMiB);
    moved.resizeForOverwrite(0);
    moved.shrinkToFit();
    buffer.resizeUnbacked(5 * kMiB);
    EXPECT_GE(MemoryBudget::charged(), before + 5 * kMiB);
  }
  EXPECT_EQ(MemoryBudget::charged(), before);

  MemoryBudget::settleThread();
  const LimitFor limit(MemoryBudget::charged() + 2 * kMiB);
  PodBuffer<char> buffer;
  buffer.append(kMiB, 'x');
  EXPECT_THROW(buffer.append(2 * kMiB, 'y'), std::bad_alloc);
  // What it held before stays whole.
  ASSERT_EQ(buffer.size(), kMiB);
  EXPECT_EQ(buffer[kMiB - 1], 'x');
}

}  // namespace
}  // namespace reljoiner
