#ifndef RELJOINER_BASE_OUT_OF_MEMORY_H_
#define RELJOINER_BASE_OUT_OF_MEMORY_H_

// ranOutOfMemory(work): runs `work` and says whether it ran out of memory.
// A container asked to grow past what can be addressed throws
// std::length_error rather than std::bad_alloc; for this program (an
// endless input, a cross product too large) the two are the same failure.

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

}  // namespace reljoiner

#endif  // RELJOINER_BASE_OUT_OF_MEMORY_H_
