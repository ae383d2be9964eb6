// The program's operator new and delete: malloc and free, with every block
// charged to the memory budget (base/memory_budget.h) before it is handed
// out, so that the heap never grows past the budget. Linked into the program
// itself, not into the libraries: tests and benchmarks keep the standard
// operators.
//
// A block is charged at its size and the allocator's header beside it; a
// delete that is told the size (as every container's is) releases the same,
// and one that is not releases what the allocator says it set aside
// (port::allocatedSize), which differs by a few bytes at most.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "base/memory_budget.h"
#include "port/memory.h"

namespace {

using reljoiner::MemoryBudget;

// What a block of `bytes` is charged: malloc keeps a header of a word and
// rounds up to two words.
constexpr std::size_t charge(std::size_t bytes) { return bytes + 2 * sizeof(void*); }

void* allocate(std::size_t bytes) noexcept {
  if (bytes > static_cast<std::size_t>(-1) / 2) return nullptr;
  if (!MemoryBudget::tryCharge(charge(bytes))) return nullptr;
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) MemoryBudget::release(charge(bytes));
  return block;
}

void deallocate(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  MemoryBudget::release(charge(bytes));
  std::free(block);
}

void deallocate(void* block) noexcept {
  if (block == nullptr) return;
  MemoryBudget::release(reljoiner::port::allocatedSize(block) + sizeof(void*));
  std::free(block);
}

// An over-aligned block: a plain one with room to align it, the plain one's
// address kept just below the aligned one.
void* allocateAligned(std::size_t bytes, std::align_val_t alignment) noexcept {
  const auto align = static_cast<std::size_t>(alignment);
  if (bytes > static_cast<std::size_t>(-1) / 2) return nullptr;
  void* raw = allocate(bytes + align + sizeof(void*));
  if (raw == nullptr) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  const auto aligned = (start + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return reinterpret_cast<void*>(aligned);
}

void deallocateAligned(void* block, std::size_t bytes, std::align_val_t alignment) noexcept {
  if (block == nullptr) return;
  deallocate(static_cast<void**>(block)[-1],
             bytes + static_cast<std::size_t>(alignment) + sizeof(void*));
}

void deallocateAligned(void* block) noexcept {
  if (block != nullptr) deallocate(static_cast<void**>(block)[-1]);
}

// What a throwing operator new does when there is no block: the new-handler,
// as long as there is one, then std::bad_alloc.
template <typename Allocate>
void* allocateOrThrow(Allocate&& tryAllocate) {
  for (;;) {
    if (void* block = tryAllocate()) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

void* operator new(std::size_t bytes) {
  return allocateOrThrow([&] { return allocate(bytes); });
}
void* operator new[](std::size_t bytes) {
  return allocateOrThrow([&] { return allocate(bytes); });
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void* operator new(std::size_t bytes, std::align_val_t alignment) {
  return allocateOrThrow([&] { return allocateAligned(bytes, alignment); });
}
void* operator new[](std::size_t bytes, std::align_val_t alignment) {
  return allocateOrThrow([&] { return allocateAligned(bytes, alignment); });
}
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAligned(bytes, alignment);
}
void* operator new[](std::size_t bytes, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return allocateAligned(bytes, alignment);
}

void operator delete(void* block) noexcept { deallocate(block); }
void operator delete[](void* block) noexcept { deallocate(block); }
void operator delete(void* block, std::size_t bytes) noexcept { deallocate(block, bytes); }
void operator delete[](void* block, std::size_t bytes) noexcept { deallocate(block, bytes); }
void operator delete(void* block, const std::nothrow_t&) noexcept { deallocate(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { deallocate(block); }
void operator delete(void* block, std::align_val_t) noexcept { deallocateAligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { deallocateAligned(block); }
void operator delete(void* block, std::size_t bytes, std::align_val_t alignment) noexcept {
  deallocateAligned(block, bytes, alignment);
}
void operator delete[](void* block, std::size_t bytes, std::align_val_t alignment) noexcept {
  deallocateAligned(block, bytes, alignment);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  deallocateAligned(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  deallocateAligned(block);
}
