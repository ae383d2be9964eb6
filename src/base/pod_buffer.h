#ifndef RELJOINER_BASE_POD_BUFFER_H_
#define RELJOINER_BASE_POD_BUFFER_H_

// PodBuffer: a growable array of a trivially copyable type in one block from
// malloc. It exists because first touches of fresh memory are a large part of
// the cost of reading big tables:
// - growing goes through realloc, which extends a block in place where it can
//   and moves a block in its own mapping by remapping its pages, instead of
//   always copying as a std::vector does;
// - the room ahead of the data is backed in steps of 1 MiB at a time (see
//   port/memory.h) instead of page by page, never far beyond what is used.
// The backed room is what the buffer charges to the memory budget
// (base/memory_budget.h), before it backs it: the room past it is address
// space only, which no page of memory stands behind until it is backed.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "base/memory_budget.h"
#include "port/memory.h"

namespace reljoiner {

template <typename T>
class PodBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodBuffer() = default;
  PodBuffer(const PodBuffer& other) { append(other.data_, other.size_); }
  PodBuffer(PodBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        backed_(std::exchange(other.backed_, 0)) {}
  PodBuffer& operator=(PodBuffer other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(backed_, other.backed_);
    return *this;
  }
  ~PodBuffer() {
    std::free(data_);
    MemoryBudget::release(backed_ * sizeof(T));
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  const T& back() const { return data_[size_ - 1]; }

  void push_back(T value) {
    if (size_ == backed_) makeRoom(1);
    data_[size_++] = value;
  }
  void append(const T* values, std::size_t n) {
    if (n == 0) return;
    if (n > backed_ - size_) makeRoom(n);
    std::memcpy(data_ + size_, values, n * sizeof(T));
    size_ += n;
  }
  void append(std::size_t n, T value) {
    if (n > backed_ - size_) makeRoom(n);
    for (std::size_t i = 0; i < n; ++i) data_[size_ + i] = value;
    size_ += n;
  }
  void reserve(std::size_t n) {
    if (n > capacity_) reallocate(n);
  }
  // Gives back the room past the last element.
  void shrinkToFit() {
    if (capacity_ == size_) return;
    if (size_ == 0) {
      std::free(std::exchange(data_, nullptr));
      capacity_ = 0;
      MemoryBudget::release(std::exchange(backed_, 0) * sizeof(T));
      return;
    }
    reallocate(size_);
  }
  // Grows to n elements whose values are left for the caller to write.
  void resizeForOverwrite(std::size_t n) {
    if (n > size_ && n - size_ > backed_ - size_) makeRoom(n - size_);
    size_ = n;
  }
  // The same, but leaves backing the new elements to the caller too: for
  // writers that fill parts of the buffer from several threads, each backing
  // (see port/memory.h) and writing its own part at the same time.
  void resizeUnbacked(std::size_t n) {
    if (n > capacity_) reallocate(n);
    if (backed_ < n) {
      MemoryBudget::charge((n - backed_) * sizeof(T));
      backed_ = n;
    }
    size_ = n;
  }

 private:
  static constexpr std::size_t kBackingStep = (1 << 20) / sizeof(T);

  // Makes room for n more elements: backs the next step of the block, or
  // grows the block when it is used up.
  void makeRoom(std::size_t n) {
    if (n > capacity_ - size_) grow(size_ + n);
    std::size_t target = backed_ + kBackingStep;
    if (target < size_ + n) target = size_ + n;
    if (target > capacity_) target = capacity_;
    // Where the account cannot take a whole step (memory has run out, and
    // what is left is for the report of it), only what is needed.
    if (!MemoryBudget::tryCharge((target - backed_) * sizeof(T))) {
      target = size_ + n;
      MemoryBudget::charge((target - backed_) * sizeof(T));
    }
    port::prefault(data_ + backed_, (target - backed_) * sizeof(T));
    backed_ = target;
  }
  void grow(std::size_t needed) {
    std::size_t capacity = capacity_ < 8 ? 8 : capacity_ * 2;
    if (capacity < needed) capacity = needed;
    reallocate(capacity);
  }
  void reallocate(std::size_t capacity) {
    if (capacity > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    // A block that cannot grow in place nor be remapped is copied: for a
    // moment its elements are held twice.
    const std::size_t copied = (size_ < capacity ? size_ : capacity) * sizeof(T);
    MemoryBudget::charge(copied);
    void* block = std::realloc(data_, capacity * sizeof(T));
    MemoryBudget::release(copied);
    if (block == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(block);
    capacity_ = capacity;
    if (backed_ > capacity_) {
      MemoryBudget::release((backed_ - capacity_) * sizeof(T));
      backed_ = capacity_;
    }
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t backed_ = 0;  // elements from data_ on that are backed or were asked to be
};

}  // namespace reljoiner

#endif  // RELJOINER_BASE_POD_BUFFER_H_
