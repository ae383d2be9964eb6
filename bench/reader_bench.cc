#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "textio/echo.h"
#include "textio/input_text.h"

namespace reljoiner::bench {
namespace {

// One table of `rows` rows and three columns, as the reader sees it.
std::string oneTable(std::size_t rows) {
  const Workload w = makeWorkload("w1", rows);
  const std::string& csv = w.csv[0];
  return "Q(R)\n\nR(K, A, B)\n" + csv.substr(csv.find('\n') + 1);
}

// Finding the sections of the input; with `echo`, the whole front of a run:
// the echo to two sinks, then the parse.
void BM_ReadQuery(benchmark::State& state, bool echo) {
  const std::string text = oneTable(static_cast<std::size_t>(state.range(0)));
  StringSource source(text);
  const InputText input = InputText::read(source);
  for (auto _ : state) {
    if (echo) {
      NullSink file;
      NullSink console;
      echoInput(input, file, console);
    }
    QueryTables q = readQuery(input.text());
    benchmark::DoNotOptimize(q.tables.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_ReadQuery, sections, false)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadQuery, with_echo, true)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Reading every row's cells back out of the input text, as a join does.
void BM_ReadRows(benchmark::State& state) {
  const std::string input = oneTable(static_cast<std::size_t>(state.range(0)));
  const QueryTables q = readQuery(input);
  const TextTable& t = q.tables[0];
  for (auto _ : state) {
    TextTable::Reader reader(t);
    std::size_t bytes = 0;
    for (std::size_t r = 0; r < t.rowCount(); ++r) bytes += reader.read(r)[1].size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ReadRows)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace reljoiner::bench
