#ifndef RELJOINER_TESTS_SUPPORT_FILLING_SINK_H_
#define RELJOINER_TESTS_SUPPORT_FILLING_SINK_H_

// An output that takes so many bytes, then fails like a full disk: a write
// that does not fit is refused whole, and every write after it.

#include <cstddef>
#include <string>
#include <string_view>

#include "textio/byte_io.h"

namespace reljoiner::testing_util {

class FillingSink : public OutputSink {
 public:
  explicit FillingSink(std::size_t room) : room_(room) {}
  void write(std::string_view bytes) override {
    if (failed_ || bytes.size() > room_) {
      failed_ = true;
      return;
    }
    room_ -= bytes.size();
    text.append(bytes);
  }
  bool failed() const override { return failed_; }
  std::string text;  // what it took

 private:
  std::size_t room_;
  bool failed_ = false;
};

}  // namespace reljoiner::testing_util

#endif  // RELJOINER_TESTS_SUPPORT_FILLING_SINK_H_
