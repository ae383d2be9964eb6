#include "base/memory_budget.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace reljoiner {
namespace {

// Constant-initialized, so that an operator new that runs before main (a
// static constructor's) finds them ready.
constinit std::atomic<std::uint64_t> limitBytes{MemoryBudget::kUnlimited};
constinit std::atomic<std::uint64_t> chargedBytes{0};

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Each thread takes from the shared account in steps of kStep and keeps what
// it took but has not used as its credit, so that a small block costs no
// atomic operation: a fold of many small tables allocates often, from two
// threads. What the account holds is then at most a few steps per thread
// more than the blocks: the margins allow for it.
constexpr std::uint64_t kStep = 64 << 10;
constinit thread_local std::uint64_t credit = 0;

bool chargeShared(std::uint64_t bytes) {
  const std::uint64_t before = chargedBytes.fetch_add(bytes, std::memory_order_relaxed);
  const std::uint64_t cap = limitBytes.load(std::memory_order_relaxed);
  if (cap == MemoryBudget::kUnlimited || (before <= cap && bytes <= cap - before)) return true;
  chargedBytes.fetch_sub(bytes, std::memory_order_relaxed);
  return false;
}

// `headroom` less `margin`, or nothing.
std::uint64_t less(std::uint64_t headroom, std::uint64_t margin) {
  if (headroom == port::kNoLimit) return MemoryBudget::kUnlimited;
  return headroom > margin ? headroom - margin : 0;
}

}  // namespace

void MemoryBudget::setLimit(std::uint64_t bytes) {
  limitBytes.store(bytes, std::memory_order_relaxed);
}

std::uint64_t MemoryBudget::limit() { return limitBytes.load(std::memory_order_relaxed); }

bool MemoryBudget::tryCharge(std::size_t bytes) noexcept {
  if (bytes <= credit) {
    credit -= bytes;
    return true;
  }
  const std::uint64_t needed = bytes - credit;
  // A step more than needed where the budget has it; near the limit, only
  // what is needed.
  if (needed <= kStep && chargeShared(needed + kStep)) {
    credit = kStep;
    return true;
  }
  if (!chargeShared(needed)) return false;
  credit = 0;
  return true;
}

void MemoryBudget::charge(std::size_t bytes) {
  if (!tryCharge(bytes)) throw std::bad_alloc();
}

void MemoryBudget::release(std::size_t bytes) noexcept {
  credit += bytes;
  if (credit > 2 * kStep) {
    chargedBytes.fetch_sub(credit - kStep, std::memory_order_relaxed);
    credit = kStep;
  }
}

void MemoryBudget::settleThread() noexcept {
  chargedBytes.fetch_sub(credit, std::memory_order_relaxed);
  credit = 0;
}

std::uint64_t MemoryBudget::charged() {
  return chargedBytes.load(std::memory_order_relaxed) - credit;
}

std::uint64_t budgetFrom(const port::MemoryLimits& limits) {
  // A memory cgroup counts everything the process touches, and the page
  // cache it dirties: the margin keeps room for the stacks, the program's
  // pages, the heap's gaps, and the output's pages until they are written.
  const std::uint64_t group = less(limits.group, kGroupFixedMargin + limits.group / 8);
  // Address space: the second thread's stack (8 MiB by default) and its
  // share of the heap's reservations are mapped, not charged.
  const std::uint64_t space = less(limits.addressSpace, 16 * kMiB + limits.addressSpace / 8);
  const std::uint64_t data = less(limits.data, 4 * kMiB + limits.data / 8);
  // The machine's available memory is shared with every other process.
  const std::uint64_t available = less(limits.available, 64 * kMiB + limits.available / 16);
  return std::min({group, space, data, available});
}

bool limitedByProcessLimit(const port::MemoryLimits& limits) {
  return limits.group != port::kNoLimit || limits.addressSpace != port::kNoLimit ||
         limits.data != port::kNoLimit;
}

}  // namespace reljoiner
