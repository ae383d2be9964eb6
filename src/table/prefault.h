#ifndef RELJOINER_TABLE_PREFAULT_H_
#define RELJOINER_TABLE_PREFAULT_H_

// Fresh memory costs a page fault per 4 KiB page on first touch, and on
// virtual machines each fault is dear: a large share of a big run's time.
// Asking the kernel to back a whole range at once, before it is written, is
// several times cheaper than faulting it in page by page.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace reljoiner {

// Backs the whole pages inside [begin, begin + bytes) with memory now. A hint:
// where the kernel cannot, nothing happens and the pages fault in as usual.
void prefault(void* begin, std::size_t bytes);

// A std::allocator that prefaults large blocks, for containers that will
// touch nearly all of what they allocate (hash tables, arrays filled at once).
template <typename T>
struct PrefaultAllocator {
  using value_type = T;
  PrefaultAllocator() = default;
  template <typename U>
  PrefaultAllocator(const PrefaultAllocator<U>&) {}  // NOLINT: rebinding is implicit

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = std::malloc(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    prefault(p, n * sizeof(T));
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) { std::free(p); }

  template <typename U>
  bool operator==(const PrefaultAllocator<U>&) const {
    return true;
  }
};

}  // namespace reljoiner

#endif  // RELJOINER_TABLE_PREFAULT_H_
