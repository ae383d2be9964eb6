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
// Thread-safe. A thread takes from the shared account a step at a time and
// keeps what it has not used yet (its credit), so that a small charge or
// release touches nothing shared; a thread gives its credit back as it ends
// (settleThread).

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
  // Gives back what this thread took but did not use. REQUIRES: called by a
  // thread as it ends (base/parallel.h's threads do).
  static void settleThread() noexcept;
  // What the account holds now, less this thread's credit.
  static std::uint64_t charged();
};

// The budget a run may spend, given what the system leaves it (port::
// readMemoryLimits): the least of the limits, each less its margin.
std::uint64_t budgetFrom(const port::MemoryLimits& limits);
// The part of a memory cgroup's margin that its stacks, the program's
// pages and the heap's gaps take, whatever the limit: the rest is the room
// the group leaves the page cache.
inline constexpr std::uint64_t kGroupFixedMargin = std::uint64_t{6} << 20;

// Whether the system set a limit for this process or its group (a cgroup, a
// resource limit), not only the machine's memory that is free.
bool limitedByProcessLimit(const port::MemoryLimits& limits);

}  // namespace reljoiner

#endif  // RELJOINER_BASE_MEMORY_BUDGET_H_
