#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "textio/echo.h"

namespace reljoiner::bench {
namespace {

// One table of `rows` rows and three columns, as the reader sees it.
std::string oneTable(std::size_t rows) {
  const Workload w = makeWorkload("w1", rows);
  const std::string& csv = w.csv[0];
  return "Q(R)\n\nR(K, A, B)\n" + csv.substr(csv.find('\n') + 1);
}

void BM_ReadQuery(benchmark::State& state) {
  const std::string input = oneTable(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    StringSource source(input);
    LineReader reader(source);
    QueryTables q = readQuery(reader);
    benchmark::DoNotOptimize(q.tables.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ReadQuery)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The whole front of a run: the echo to two sinks and the parse, in one pass.
void BM_EchoAndRead(benchmark::State& state) {
  const std::string input = oneTable(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    NullSink file;
    NullSink console;
    EchoSink echo(file, console);
    StringSource source(input);
    LineReader reader(source, &echo);
    QueryTables q = readQuery(reader);
    reader.drain();
    echo.finish();
    benchmark::DoNotOptimize(q.tables.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_EchoAndRead)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace reljoiner::bench
