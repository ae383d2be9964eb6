#include "query/streamed_run.h"

#include <array>
#include <optional>
#include <utility>

#include "base/parallel.h"
#include "query/stream_join.h"
#include "table/batch_sizes.h"
#include "table/streamed_fold.h"
#include "textio/result_writer.h"

namespace reljoiner {
namespace {

using stream_join::Join;

// A streamed row carries its cells from join to join, which costs a copy of
// each cell per join, where the fold of the whole costs a few references a
// row per join: streaming pays while the joins' rows average at most
// kStreamedWidth cells. And each streaming thread keeps, per join, room for
// a chunk of its rows: the cells of a T0 row in all the joins' rows
// together are held to kStreamedCells (16 MB of rows in all), and the joins
// (one level of the threads' stacks each) to kStreamedTables.
constexpr std::size_t kStreamedWidth = 64;
constexpr std::size_t kStreamedCells = 128;
constexpr std::size_t kStreamedTables = 64;

}  // namespace

bool mayStream(const std::vector<TextTable>& tables) {
  return tables.size() > 2 && tables.size() <= kStreamedTables && tables[0].rowCount() > kChunkRows;
}

bool narrowEnoughToStream(const FoldPlan<TextTable>& plan) {
  const std::size_t tables = plan.tables().size();
  std::size_t cells = 0;  // per row of T0, in the rows that the joins before the last make
  for (std::size_t j = 2; j < tables; ++j) cells += plan.columnsUpTo(j);
  return cells <= kStreamedWidth * (tables - 2) && cells <= kStreamedCells;
}

// Two at a time, one on each thread, which keeps both threads busier than
// each index split in two would.
void makeJoins(const FoldPlan<TextTable>& plan, std::vector<Join>& joins, std::size_t upTo) {
  while (joins.size() + 2 <= upTo) {
    const std::size_t j = joins.size() + 1;
    std::optional<Join> first;
    std::optional<Join> second;
    inParallel([&] { first.emplace(plan.streamingJoin(j, IndexThreads::kOne)); },
               [&] { second.emplace(plan.streamingJoin(j + 1, IndexThreads::kOne)); });
    joins.push_back(std::move(*first));
    joins.push_back(std::move(*second));
  }
  if (joins.size() < upTo) joins.push_back(plan.streamingJoin(upTo));
}

FoldOutcome streamFold(const FoldPlan<TextTable>& plan, std::vector<Join>& joins,
                       const std::function<void()>& beforeJoin, ByteSink& output) {
  const std::size_t last = plan.tables().size() - 1;
  for (std::size_t j = 1; j <= last; ++j) {
    if (output.failed()) return {QueryStatus::kOutputFailed, {}};
    beforeJoin();
    makeJoins(plan, joins, j);
  }
  ResultWriter writer(output);
  writer.header(plan.names().first(plan.columnsUpTo(last)), joins.back().keptNames());
  std::array<std::optional<StreamedFold<TextTable>>, 2> folds;  // one per streaming thread
  const auto matchesOf = [&](std::size_t thread, std::size_t begin, std::size_t end, auto&& emit) {
    if (!folds[thread]) folds[thread].emplace(plan, joins);
    folds[thread]->run(begin, end, emit);
  };
  const stream_join::Streamed streamed = stream_join::streamLastJoin(
      joins.back(), plan.tables()[0].rowCount(), matchesOf, writer, output);
  FoldOutcome outcome{streamed.status, std::vector<std::uint64_t>(last, 0)};
  for (std::size_t j = 1; j < last; ++j) {
    for (const auto& fold : folds) outcome.made[j - 1] += fold ? fold->rowsOfJoin(j) : 0;
  }
  outcome.made[last - 1] = streamed.rows;
  return outcome;
}

}  // namespace reljoiner
