#include "query/query.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/out_of_memory.h"
#include "base/parallel.h"
#include "query/stream_join.h"
#include "query/streamed_run.h"
#include "table/fold.h"
#include "table/fold_plan.h"
#include "table/join.h"
#include "textio/echo.h"
#include "textio/input_reader.h"
#include "textio/result_writer.h"

namespace reljoiner {
namespace {

using Rows = Fold<TextTable>;
using stream_join::Join;

// The fold of the tables, begun beside the echo: for a streamed fold, its
// plan and the joins made so far (joins[j - 1] for join j); for the others,
// the fold of the whole.
struct FoldWork {
  void reset() {
    joins.clear();
    plan.reset();
    whole.reset();
  }

  std::optional<FoldPlan<TextTable>> plan;
  std::vector<Join> joins;
  std::optional<Rows> whole;
};

// Chooses how the tables are folded, and begins: the plan of a streamed
// fold, or the fold of the whole. REQUIRES: tables.size() >= 2.
void beginFold(const std::vector<TextTable>& tables, FoldWork& work) {
  if (mayStream(tables)) {
    work.plan.emplace(tables);
    if (narrowEnoughToStream(*work.plan)) return;
    work.plan.reset();
  }
  work.whole.emplace(tables);
}

// Work ahead, done while the echo is written: begins the fold and makes the
// indexes it needs first (a streamed fold all of them, the fold of the whole
// its first join's). Running out of memory here is no failure yet: the
// work is dropped and done again in its turn, after the pause where a run
// without work ahead would have run out, and reported there.
void startFold(const std::vector<TextTable>& tables, FoldWork& work) {
  if (tables.size() < 2) return;
  const bool dropped = ranOutOfMemory([&] {
    beginFold(tables, work);
    if (work.plan) {
      makeJoins(*work.plan, work.joins, tables.size() - 1);
    } else {
      work.whole->prepareNext();
    }
  });
  if (dropped) work.reset();
}

// Folds the tables left to right into the result block.
QueryStatus foldAndWrite(const std::vector<TextTable>& tables, FoldWork& work,
                         const std::function<void()>& beforeJoin, ByteSink& output) {
  if (tables.size() == 1) {
    writeResult(output, tables[0]);
    return output.failed() ? QueryStatus::kOutputFailed : QueryStatus::kDone;
  }
  if (!work.plan && !work.whole) beginFold(tables, work);
  if (work.plan) return streamFold(*work.plan, work.joins, beforeJoin, output);
  Rows& result = *work.whole;
  while (result.joined() + 1 < tables.size()) {
    if (output.failed()) return QueryStatus::kOutputFailed;
    beforeJoin();
    result.joinNext();
  }
  if (output.failed()) return QueryStatus::kOutputFailed;
  beforeJoin();
  ResultWriter writer(output);
  const Join join = result.nextJoin();
  writer.header(result.getCols(), join.keptNames());
  const auto matchesOf = [&](std::size_t, std::size_t begin, std::size_t end, auto&& emit) {
    join.forEachMatch(result, begin, end, emit);
  };
  return stream_join::streamLastJoin(join, result.rowCount(), matchesOf, writer, output);
}

}  // namespace

QueryStatus runQuery(const InputText& input, OutputSink& output, ByteSink& console,
                     const std::function<void()>& beforeJoin) {
  if (input.readFailed()) return QueryStatus::kInputFailed;
  // The echo is written (copying in the kernel, mostly) beside the reading
  // of the query (scanning in this thread).
  QueryTables query;
  FoldWork fold;
  inParallel(
      [&] {
        query = readQuery(input.text());
        if (query.status == ReadStatus::kOk) startFold(query.tables, fold);
      },
      [&] { echoInput(input, output, console); });
  if (input.changed()) return QueryStatus::kInputFailed;
  if (query.status != ReadStatus::kOk) return QueryStatus::kMalformed;
  // A failing output (a full disk) shows here, before any join is paused for.
  output.flush();
  if (output.failed()) return QueryStatus::kOutputFailed;
  return foldAndWrite(query.tables, fold, beforeJoin, output);
}

QueryStatus runQuery(ByteSource& input, OutputSink& output, ByteSink& console,
                     const std::function<void()>& beforeJoin) {
  return runQuery(InputText::read(input), output, console, beforeJoin);
}

}  // namespace reljoiner
