#ifndef RELJOINER_PORT_MEMORY_H_
#define RELJOINER_PORT_MEMORY_H_

// Memory as the system hands it out: how much this process may still take,
// the size of a block from malloc, and backing fresh pages in bulk.

#include <cstddef>
#include <cstdint>

namespace reljoiner::port {

class File;

inline constexpr std::uint64_t kNoLimit = static_cast<std::uint64_t>(-1);

// What the process may still take under each limit the system sets, read at
// the moment of the call: each is the limit less what is already used under
// it, or kNoLimit where the system sets none.
//
// Under overcommit (Linux's default) an allocation past a cgroup's limit
// succeeds, and the kernel kills the process when a page of it is touched:
// only a budget taken from these figures turns that into a message.
struct MemoryLimits {
  // The memory cgroup (v1 or v2) the process runs in, and every group above
  // it: the least, over them, of the limit (memory.max or memory.high in v2)
  // less the memory charged to it that could not be dropped (its anonymous
  // and shared memory and its dirty page cache: clean page cache, the
  // input of an earlier run say, is the kernel's to drop). On Windows: the job object's process
  // or job memory limit less this process's committed memory.
  std::uint64_t group = kNoLimit;
  // RLIMIT_AS less the address space mapped now. On Windows: the virtual
  // address space still free.
  std::uint64_t addressSpace = kNoLimit;
  // RLIMIT_DATA less the private writable memory mapped now (Linux only).
  std::uint64_t data = kNoLimit;
  // The memory the machine has available without swapping (MemAvailable;
  // Windows: the physical memory available).
  std::uint64_t available = kNoLimit;
};
MemoryLimits readMemoryLimits();

// How far the system reads ahead of a read of `file`, in bytes: its disk's
// setting where the system shows it, 0 where it does not.
std::uint64_t readAheadOf(const File& file);

// Makes the heap give freed memory back to the system at once, for a
// process under a limit that counts what it holds (a cgroup counts resident
// pages): a block freed but kept by the heap counts as much as one in use.
// Without a limit, the heap keeps freed memory for its next blocks, which
// costs no page fault to reuse. Where the heap has no such setting, nothing
// happens.
void returnFreedMemory();

// Gives the pages of the heap's free blocks back to the system now, where
// the heap can. For a moment when much was just freed that no block will
// take again soon.
void trimHeap();

// The bytes the allocator set aside for `block`, which malloc (or
// aligned_alloc) returned and which is not yet freed: what an account of the
// heap charges for it. REQUIRES: block != nullptr.
std::size_t allocatedSize(void* block);

// Fresh memory costs a page fault per 4 KiB page on first touch, and on
// virtual machines each fault is dear: a large share of a big run's time.
// Asking the kernel to back a whole range at once, before it is written, is
// several times cheaper than faulting it in page by page.
//
// Backs the whole pages inside [begin, begin + bytes) with memory now. A hint:
// where the system cannot, nothing happens and the pages fault in as usual.
void prefault(void* begin, std::size_t bytes);

}  // namespace reljoiner::port

#endif  // RELJOINER_PORT_MEMORY_H_
