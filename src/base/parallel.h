#ifndef RELJOINER_BASE_PARALLEL_H_
#define RELJOINER_BASE_PARALLEL_H_

// Work on two threads, for a program that must run all the same where a
// second thread cannot be had (a process limit, a container's pids limit,
// no memory left for a stack).
//
// tryInParallel(here, there): runs `there` on a second thread and `here` on
// this one, and returns true when both are done; returns false, having run
// neither, when no second thread can be started.
//
// inParallel(here, there): the same where the two halves never wait for each
// other, so that they may run one after the other (here first) on this
// thread when no second thread can be had.
//
// An exception from either half comes out of the call (from `here` first);
// the second thread is always joined.

#include <exception>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/memory_budget.h"

namespace reljoiner {

template <typename Here, typename There>
bool tryInParallel(Here&& here, There&& there) {
  std::exception_ptr failure;
  {
    std::optional<std::jthread> helper;
    try {
      helper.emplace([&] {
        try {
          there();
        } catch (...) {
          failure = std::current_exception();
        }
        MemoryBudget::settleThread();
      });
    } catch (const std::system_error&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    here();
  }
  if (failure) std::rethrow_exception(failure);
  return true;
}

template <typename Here, typename There>
void inParallel(Here&& here, There&& there) {
  if (tryInParallel(here, there)) return;
  here();
  there();
}

}  // namespace reljoiner

#endif  // RELJOINER_BASE_PARALLEL_H_
