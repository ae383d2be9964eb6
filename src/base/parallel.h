#ifndef RELJOINER_BASE_PARALLEL_H_
#define RELJOINER_BASE_PARALLEL_H_

// inParallel(here, there): runs `there` on a second thread and `here` on this
// one, and returns when both are done. An exception from either comes out of
// the call (from `here` first); the second thread is always joined.

#include <exception>
#include <thread>
#include <utility>

namespace reljoiner {

template <typename Here, typename There>
void inParallel(Here&& here, There&& there) {
  std::exception_ptr failure;
  {
    const std::jthread helper([&] {
      try {
        there();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    here();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace reljoiner

#endif  // RELJOINER_BASE_PARALLEL_H_
