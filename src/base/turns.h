#ifndef RELJOINER_BASE_TURNS_H_
#define RELJOINER_BASE_TURNS_H_

// Turns: threads that take numbered turns in order (turn 0, then 1, ...), as
// the writers of the last join's chunks do, each writing its own chunk in
// its turn. Any of them can stop the whole round, which releases every
// waiter.
//
// A mutex and a condition variable rather than an atomic wait: with MinGW's
// thread library the atomic's wait/notify pair was seen to lose a wake-up
// under load and hang both threads.
//
// Thread safety: every member may be called from any thread.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace reljoiner {

class Turns {
 public:
  // Blocks until turn `k` has come; false when the round was stopped.
  bool await(std::size_t k) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || current_ == k; });
    return !stopped_;
  }
  // Ends turn `k`: turn k + 1 may start.
  void pass(std::size_t k) {
    {
      const std::lock_guard lock(mutex_);
      current_ = k + 1;
    }
    changed_.notify_all();
  }
  void stop() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  bool stopped() const {
    const std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t current_ = 0;
  bool stopped_ = false;
};

}  // namespace reljoiner

#endif  // RELJOINER_BASE_TURNS_H_
