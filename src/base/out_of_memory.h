#ifndef RELJOINER_BASE_OUT_OF_MEMORY_H_
#define RELJOINER_BASE_OUT_OF_MEMORY_H_

// ranOutOfMemory(work): runs `work` and says whether it ran out of memory.
// A container asked to grow past what can be addressed throws
// std::length_error rather than std::bad_alloc; for this program (an
// endless input, a cross product too large) the two are the same failure.
//
// MemoryReserve: memory set aside at start and given back once memory has
// run out, so that what the program says then (the message's detail, a
// few hundred bytes) can be made whatever the limit.

#include <cstddef>
#include <new>
#include <stdexcept>

namespace reljoiner {

template <typename Work>
bool ranOutOfMemory(Work&& work) {
  try {
    work();
    return false;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::length_error&) {
    return true;
  }
}

// The main thread's; not thread-safe. Outside the memory budget's account
// (base/memory_budget.h), which gains as much when it is given back: it is
// for the moment that account is spent.
class MemoryReserve {
 public:
  // Sets `bytes` aside (none where the heap has not that much to spare).
  static void setAside(std::size_t bytes);
  // Gives back what was set aside, if anything was, and raises the budget's
  // limit by as much.
  static void giveBack();
};

}  // namespace reljoiner

#endif  // RELJOINER_BASE_OUT_OF_MEMORY_H_
