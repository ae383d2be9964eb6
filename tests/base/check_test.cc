#include "base/check.h"

#include <gtest/gtest.h>

#include "base/offsets.h"

namespace reljoiner {
namespace {

#ifdef RELJOINER_DEBUG_CHECKS

// A caller that breaks a header's contract stops at once, and the message
// names the contract, instead of reading past the end of an array.
TEST(CheckDeathTest, ABrokenContractStopsTheProgramAndSaysWhich) {
  OffsetArray offsets;
  offsets.push_back(7);
  const OffsetView view = offsets.view(0, 1);
  EXPECT_EQ(view[0], 7u);
  EXPECT_DEATH((void)view[1], "broken contract: i < size_ \\(1 vs 1\\)");
}

// A comparison shows both of its values.
TEST(CheckDeathTest, AComparisonShowsBothValues) {
  const std::size_t rows = 3;
  std::size_t r = 5;
  EXPECT_DEATH(RELJOINER_DCHECK_LT(r, rows), "broken contract: r < rows \\(5 vs 3\\)");
  r = 2;
  RELJOINER_DCHECK_LT(r, rows);
  RELJOINER_DCHECK_LE(r, rows);
  EXPECT_DEATH(RELJOINER_DCHECK_EQ(r, rows), "broken contract: r == rows \\(2 vs 3\\)");
}

#else

// In a release build a check is not even evaluated: it costs nothing.
TEST(CheckTest, NotEvaluatedWithoutDebugChecks) {
  int evaluated = 0;
  RELJOINER_DCHECK(++evaluated > 0);
  EXPECT_EQ(evaluated, 0);
}

#endif

}  // namespace
}  // namespace reljoiner
