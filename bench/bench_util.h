/*
 * Supplies both ends of a benchmark: workload text parsed into tables going in, and a sink that
 * only counts bytes coming out.
 */
#ifndef RELJOINER_BENCH_BENCH_UTIL_H_
#define RELJOINER_BENCH_BENCH_UTIL_H_

#include <string>
#include <string_view>
#include <vector>

#include "table/table.h"
#include "textio/byte_io.h"
#include "textio/input_reader.h"
#include "textio/table_io.h"
#include "workloads.h"

namespace reljoiner::bench {

// Swallows bytes, counting them, as /dev/null would.
class NullSink : public OutputSink {
 public:
  void write(std::string_view bytes) override { bytes_ += bytes.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  // Running total with no reset: a fresh count takes a new sink.
  std::size_t bytes_ = 0;
};

inline std::vector<Table> readTables(const std::string& input) {
  std::vector<Table> tables;
  // Binding to the member keeps the whole temporary query alive until the loop ends.
  for (const TextTable& t : readQuery(input).tables) tables.push_back(toTable(t));
  return tables;
}

inline std::vector<Table> workloadTables(const std::string& name, std::size_t rows) {
  // The generated workload is a temporary, gone once this statement completes.
  return readTables(makeWorkload(name, rows).input);
}

}  // namespace reljoiner::bench

#endif  // RELJOINER_BENCH_BENCH_UTIL_H_
