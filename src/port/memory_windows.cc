// How much memory the process may still take on Windows: the job object's
// memory limits, the address space left, and the physical memory available.

#include <malloc.h>

#include <algorithm>
#include <cstdint>

#include "port/file.h"
#include "port/memory.h"
#include "port/win32.h"
// After windows.h, which it needs.
#include <psapi.h>

namespace reljoiner::port {

MemoryLimits readMemoryLimits() {
  MemoryLimits limits;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (::GlobalMemoryStatusEx(&status)) {
    limits.available = status.ullAvailPhys;
    limits.addressSpace = status.ullAvailVirtual;
  }
  // The job this process runs in, if any (a null handle asks for it).
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                  nullptr)) {
    const DWORD flags = job.BasicLimitInformation.LimitFlags;
    std::uint64_t limit = kNoLimit;
    if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) limit = job.ProcessMemoryLimit;
    if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0) {
      limit = std::min<std::uint64_t>(limit, job.JobMemoryLimit);
    }
    if (limit != kNoLimit) {
      PROCESS_MEMORY_COUNTERS_EX counters{};
      std::uint64_t used = 0;
      if (::K32GetProcessMemoryInfo(::GetCurrentProcess(),
                                    reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                    sizeof counters)) {
        used = counters.PrivateUsage;
      }
      limits.group = limit > used ? limit - used : 0;
    }
  }
  return limits;
}

std::size_t allocatedSize(void* block) { return ::_msize(block); }

// Windows's heap decommits large freed blocks by itself.
std::uint64_t readAheadOf(const File&) { return 0; }

void returnFreedMemory() {}

void trimHeap() {}

}  // namespace reljoiner::port
