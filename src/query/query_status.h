#ifndef RELJOINER_QUERY_QUERY_STATUS_H_
#define RELJOINER_QUERY_QUERY_STATUS_H_

// How a query's run, or a part of it, ended.

namespace reljoiner {

enum class QueryStatus {
  kDone,
  kMalformed,     // the input does not follow the file format
  kInputFailed,   // the input could not be read whole
  kOutputFailed,  // a write to the output failed; the run stopped there
};

}  // namespace reljoiner

#endif  // RELJOINER_QUERY_QUERY_STATUS_H_
