/*
 * Reports a failed contract check as one line on standard error, then aborts the process.
 */
#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace reljoiner::check_detail {

void contractBroken(const char* condition, const char* file, int line) noexcept {
  std::fprintf(stderr, "reljoiner: %s:%d: broken contract: %s\n", file, line, condition);
  std::abort();
}

// Operands arrive already converted to unsigned, so an int of -1 is printed as
// 18446744073709551615.
void comparisonBroken(const char* comparison, unsigned long long a, unsigned long long b,
                      const char* file, int line) noexcept {
  std::fprintf(stderr, "reljoiner: %s:%d: broken contract: %s (%llu vs %llu)\n", file, line,
               comparison, a, b);
  std::abort();
}

}  // namespace reljoiner::check_detail
