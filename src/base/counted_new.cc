// The program's operator new and delete: malloc and free, with every block
// charged to the memory budget (base/memory_budget.h) before it is handed
// out, so that the heap never grows past the budget. Linked into the program
// itself, not into the libraries: tests and benchmarks keep the standard
// operators.
//
// A block is charged at the size the allocator set aside for it (port::
// allocatedSize), read again when it is freed, so that the two always agree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "base/memory_budget.h"
#include "port/memory.h"

namespace {

using reljoiner::MemoryBudget;

void* allocate(std::size_t bytes) noexcept {
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) return nullptr;
  if (!MemoryBudget::tryCharge(reljoiner::port::allocatedSize(block))) {
    std::free(block);
    return nullptr;
  }
  return block;
}

void deallocate(void* block) noexcept {
  if (block == nullptr) return;
  MemoryBudget::release(reljoiner::port::allocatedSize(block));
  std::free(block);
}

// An over-aligned block: a plain one with room to align it, the plain one's
// address kept just below the aligned one.
void* allocateAligned(std::size_t bytes, std::align_val_t alignment) noexcept {
  const auto align = static_cast<std::size_t>(alignment);
  if (bytes > static_cast<std::size_t>(-1) - align - sizeof(void*)) return nullptr;
  void* raw = allocate(bytes + align + sizeof(void*));
  if (raw == nullptr) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  const auto aligned = (start + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return reinterpret_cast<void*>(aligned);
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
void operator delete(void* block, std::size_t) noexcept { deallocate(block); }
void operator delete[](void* block, std::size_t) noexcept { deallocate(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { deallocate(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { deallocate(block); }
void operator delete(void* block, std::align_val_t) noexcept { deallocateAligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { deallocateAligned(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  deallocateAligned(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  deallocateAligned(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  deallocateAligned(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  deallocateAligned(block);
}
