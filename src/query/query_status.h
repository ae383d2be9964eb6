#ifndef RELJOINER_QUERY_QUERY_STATUS_H_
#define RELJOINER_QUERY_QUERY_STATUS_H_

// How a query's run, or a part of it, ended.

#include <cstdint>
#include <vector>

namespace reljoiner {

enum class QueryStatus {
  kDone,
  kMalformed,     // the input does not follow the file format
  kInputFailed,   // the input could not be read whole
  kOutputFailed,  // a write to the output failed; the run stopped there
  kSpillFailed,   // a temporary file could not be made, written or read
};

// How far a join by way of temporary files is (see partitioned_join.h): the
// step, and how much of it is done out of how much.
struct SpillProgress {
  enum class Step { kFiling, kJoining, kMerging, kDone };
  Step step = Step::kFiling;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// How a fold of joins ended, and the rows each join made (made[j - 1] for
// join j), for the notes on the joins.
struct FoldOutcome {
  QueryStatus status = QueryStatus::kDone;
  std::vector<std::uint64_t> made;
};

}  // namespace reljoiner

#endif  // RELJOINER_QUERY_QUERY_STATUS_H_
