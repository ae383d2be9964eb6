#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench_util.h"
#include "table/fold.h"
#include "table/fold_plan.h"
#include "table/join.h"
#include "table/streamed_fold.h"
#include "textio/result_writer.h"

namespace reljoiner::bench {
namespace {

// Table::Join, building the joined table. w1: one key, mostly 1:1; w3: many
// to many, ten times the rows out.
void BM_Join(benchmark::State& state, const char* workload) {
  const auto tables = workloadTables(workload, static_cast<std::size_t>(state.range(0)));
  std::size_t out = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Table left = tables[0];
    state.ResumeTiming();
    left.Join(tables[1]);
    out = left.rowCount();
    benchmark::DoNotOptimize(out);
  }
  state.counters["rows_out"] = static_cast<double>(out);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * state.range(0));
}
// 10k, 100k and 1M rows a side: the step where the data leave the caches.
void threeSizes(benchmark::internal::Benchmark* b) {
  b->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Join, one_key, "w1")->Apply(threeSizes);
BENCHMARK_CAPTURE(BM_Join, many_to_many, "w3")
    ->Arg(20'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond);

// The last join of a run, on one thread: rows stream straight into the
// result writer.
void BM_JoinStreamed(benchmark::State& state, const char* workload) {
  const auto tables = workloadTables(workload, static_cast<std::size_t>(state.range(0)));
  const Table& left = tables[0];
  const Table& right = tables[1];
  for (auto _ : state) {
    NullSink sink;
    ResultWriter writer(sink);
    const NaturalJoin<Table> join(left.getCols(), right);
    writer.header(left.getCols(), join.keptNames());
    join.forEachMatch(left, 0, left.rowCount(),
                      [&](std::size_t, Cells leftCells, std::uint64_t h, auto& rightReader) {
                        join.forEachResultCell(leftCells, rightReader, h,
                                               [&](std::string_view cell) { writer.cell(cell); });
                        writer.endRow();
                      });
    writer.finish();
    benchmark::DoNotOptimize(sink.bytes());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * state.range(0));
}
BENCHMARK_CAPTURE(BM_JoinStreamed, one_key, "w1")->Apply(threeSizes);
BENCHMARK_CAPTURE(BM_JoinStreamed, two_keys, "w4")->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JoinStreamed, many_to_many, "w3")->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace reljoiner::bench

namespace reljoiner::bench {
namespace {

// The join as a run makes it, on tables that are lines of the input text:
// building the index of the right table, and probing it with every left row
// (one thread each; matches counted, not written).
void BM_TextJoinIndex(benchmark::State& state, const char* workload) {
  const std::string input = makeWorkload(workload, static_cast<std::size_t>(state.range(0))).input;
  const QueryTables q = readQuery(input);
  for (auto _ : state) {
    const NaturalJoin<TextTable> join(q.tables[0].getCols(), q.tables[1]);
    benchmark::DoNotOptimize(&join);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK_CAPTURE(BM_TextJoinIndex, one_key, "w1")
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond);

void BM_TextJoinProbe(benchmark::State& state, const char* workload) {
  const std::string input = makeWorkload(workload, static_cast<std::size_t>(state.range(0))).input;
  const QueryTables q = readQuery(input);
  Fold<TextTable> left(q.tables);
  const NaturalJoin<TextTable> join = left.nextJoin();
  for (auto _ : state) {
    std::size_t matches = 0;
    join.forEachMatch(left, 0, left.rowCount(),
                      [&](std::size_t, Cells, std::uint64_t, auto&) { ++matches; });
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK_CAPTURE(BM_TextJoinProbe, one_key, "w1")
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextJoinProbe, many_to_many, "w3")
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond);

// Folding a chain of tables (all joins but the last, which a run streams):
// each join should cost in proportion to its own rows, whatever its place.
void BM_FoldChain(benchmark::State& state) {
  const auto tables = static_cast<std::size_t>(state.range(0));
  const std::string input = makeWorkload("chain" + std::to_string(tables), 300'000).input;
  const QueryTables q = readQuery(input);
  for (auto _ : state) {
    Fold<TextTable> fold(q.tables);
    while (fold.joined() + 1 < q.tables.size()) fold.joinNext();
    benchmark::DoNotOptimize(fold.rowCount());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (tables - 2) * 300'000));
}
BENCHMARK(BM_FoldChain)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);

// Streaming a chain of tables a range of T0's rows at a time: every join,
// its index made first, and the last join's matches counted; on one thread.
void BM_StreamChain(benchmark::State& state) {
  const auto tables = static_cast<std::size_t>(state.range(0));
  const std::string input = makeWorkload("chain" + std::to_string(tables), 300'000).input;
  const QueryTables q = readQuery(input);
  for (auto _ : state) {
    const FoldPlan<TextTable> plan(q.tables);
    std::vector<NaturalJoin<TextTable>> joins;
    for (std::size_t j = 1; j < tables; ++j) joins.push_back(plan.streamingJoin(j));
    StreamedFold<TextTable> fold(plan, joins);
    std::size_t matches = 0;
    for (std::size_t r = 0; r < q.tables[0].rowCount(); r += 4096) {
      fold.run(r, std::min(r + 4096, q.tables[0].rowCount()),
               [&](std::size_t, Cells, std::uint64_t, auto&) { ++matches; });
    }
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (tables - 1) * 300'000));
}
BENCHMARK(BM_StreamChain)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);

// Many one-row tables on one key: the fold's cost per join must not grow
// with the number of tables before it.
void BM_FoldManyTables(benchmark::State& state) {
  const std::string input = makeWorkload("many", static_cast<std::size_t>(state.range(0))).input;
  const QueryTables q = readQuery(input);
  for (auto _ : state) {
    Fold<TextTable> fold(q.tables);
    while (fold.joined() + 1 < q.tables.size()) fold.joinNext();
    benchmark::DoNotOptimize(fold.rowCount());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FoldManyTables)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace reljoiner::bench
