#ifndef RELJOINER_TESTS_SUPPORT_LIMIT_FOR_H_
#define RELJOINER_TESTS_SUPPORT_LIMIT_FOR_H_

// Leaves `room` bytes of memory budget past what is held now, for a test's
// span, as the program sets its budget from the system's limits at start.

#include <cstdint>

#include "base/memory_budget.h"

namespace reljoiner::testing_util {

class LimitFor {
 public:
  explicit LimitFor(std::uint64_t room) : before_(MemoryBudget::limit()) {
    // What this thread holds in credit may be memory another thread took.
    MemoryBudget::settleThread();
    MemoryBudget::setLimit(MemoryBudget::charged() + room);
  }
  ~LimitFor() { MemoryBudget::setLimit(before_); }
  LimitFor(const LimitFor&) = delete;
  LimitFor& operator=(const LimitFor&) = delete;

 private:
  std::uint64_t before_;
};

}  // namespace reljoiner::testing_util

#endif  // RELJOINER_TESTS_SUPPORT_LIMIT_FOR_H_
