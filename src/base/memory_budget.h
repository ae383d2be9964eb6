#ifndef RELJOINER_BASE_MEMORY_BUDGET_H_
#define RELJOINER_BASE_MEMORY_BUDGET_H_

// MemoryBudget: the process's one account of the memory it holds, and the
// most it may hold. Every block of the heap (the program's operator new:
// base/counted_new.cc) and every page a PodBuffer backs is charged before it
// is touched; a charge that would pass the limit fails instead, and the run
// ends as it does when the system refuses memory (std::bad_alloc: the memory
// message, status 4).
//
// Why: under a container's memory limit (a cgroup) with Linux's overcommit,
// an allocation past the limit succeeds and the kernel kills the process when
// it touches the pages, without a word. The limit is therefore taken from the
// system at start (budgetFrom), less a margin for what the account does not
// see: the stacks, the program's own pages, the heap's gaps, and the page
// cache of the output while it waits to be written.
//
// Thread-safe; a charge or a release is one atomic addition.

#include <cstddef>
#include <cstdint>

#include "port/memory.h"

namespace reljoiner {

class MemoryBudget {
 public:
  static constexpr std::uint64_t kUnlimited = port::kNoLimit;

  // The most the account may hold from now on. The process starts unlimited.
  static void setLimit(std::uint64_t bytes);
  static std::uint64_t limit();
  // Charges `bytes`; false, charging nothing, when that would pass the limit.
  static bool tryCharge(std::size_t bytes) noexcept;
  // The same, throwing std::bad_alloc where tryCharge says false.
  static void charge(std::size_t bytes);
  // REQUIRES: `bytes` were charged and are not released yet.
  static void release(std::size_t bytes) noexcept;
  // What the account holds now.
  static std::uint64_t charged();
};

// The budget a run may spend, given what the system leaves it (port::
// readMemoryLimits): the least of the limits, each less its margin.
std::uint64_t budgetFrom(const port::MemoryLimits& limits);

}  // namespace reljoiner

#endif  // RELJOINER_BASE_MEMORY_BUDGET_H_
