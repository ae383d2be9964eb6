#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "base/pod_buffer.h"
#include "bench_util.h"
#include "textio/byte_io.h"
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

// What writing costs on Windows on top: every "\n" of the text (w1's input,
// 45 MB at 1,000,000 rows) becoming "\r\n", a buffer's worth at a time.
void BM_AppendWithLineBreaks(benchmark::State& state) {
  const std::string text = makeWorkload("w1", static_cast<std::size_t>(state.range(0))).input;
  constexpr std::size_t kStep = 1 << 18;
  PodBuffer<char> out;
  for (auto _ : state) {
    for (std::size_t at = 0; at < text.size(); at += kStep) {
      out.resizeForOverwrite(0);
      appendWithLineBreaks(out, std::string_view(text).substr(at, kStep), "\r\n");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AppendWithLineBreaks)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace reljoiner::bench
