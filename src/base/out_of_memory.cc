#include "base/out_of_memory.h"

#include <cstdint>
#include <cstdlib>

#include "base/memory_budget.h"

namespace reljoiner {
namespace {

void* reserved = nullptr;
std::size_t reservedBytes = 0;

}  // namespace

void MemoryReserve::setAside(std::size_t bytes) {
  giveBack();
  reserved = std::malloc(bytes);
  reservedBytes = reserved != nullptr ? bytes : 0;
}

void MemoryReserve::giveBack() {
  if (reserved == nullptr) return;
  std::free(reserved);
  reserved = nullptr;
  // The account may take what the heap now has free again: where it was
  // spent, the report could not be made either.
  const std::uint64_t limit = MemoryBudget::limit();
  if (limit != MemoryBudget::kUnlimited) MemoryBudget::setLimit(limit + reservedBytes);
  reservedBytes = 0;
}

}  // namespace reljoiner
