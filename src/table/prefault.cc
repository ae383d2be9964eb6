#include "table/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace reljoiner {
namespace {

// Linux 5.14 and later; older kernels reject it, which is harmless.
#ifndef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = 23;
#else
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#endif

// Below this, faulting in as usual costs too little to bother.
constexpr std::size_t kWorthIt = 256 << 10;

}  // namespace

void prefault(void* begin, std::size_t bytes) {
  if (bytes < kWorthIt) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(page - 1);
  if (last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, kPopulateWrite);
}

}  // namespace reljoiner
