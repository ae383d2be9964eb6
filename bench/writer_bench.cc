#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "textio/result_writer.h"

namespace reljoiner::bench {
namespace {

void BM_WriteResult(benchmark::State& state) {
  const auto tables = workloadTables("w1", static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    NullSink sink;
    writeResult(sink, tables[0]);
    bytes = sink.bytes();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteResult)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace reljoiner::bench
