#include "cli/driver.h"

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "cli/open_files.h"
#include "cli/stream_join.h"
#include "cli/streamed_run.h"
#include "table/fold.h"
#include "table/fold_plan.h"
#include "table/join.h"
#include "textio/echo.h"
#include "textio/input_reader.h"
#include "textio/input_text.h"
#include "textio/result_writer.h"

namespace reljoiner {
namespace {

int fail(Console& console, const char* message, int status) {
  console.write(message);
  console.pause();
  return status;
}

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

// Begins the fold of the tables and makes its joins' indexes (a streamed
// fold wants all of them at once, the fold of the whole its first), while
// the echo is being written: work ahead, which is made again in its
// turn should it run out of memory here, so that running out is reported
// where it would be without it.
void startFold(const std::vector<TextTable>& tables, FoldWork& work) {
  if (tables.size() < 2) return;
  try {
    beginFold(tables, work);
    if (work.plan) {
      makeJoins(*work.plan, work.joins, tables.size() - 1);
    } else {
      work.whole->prepareNext();
    }
  } catch (const std::bad_alloc&) {
    work.reset();
  } catch (const std::length_error&) {
    work.reset();
  }
}

// Folds the tables left to right into the result block.
QueryStatus foldAndWrite(const std::vector<TextTable>& tables, FoldWork& work, Console& console,
                         ByteSink& output) {
  if (tables.size() == 1) {
    writeResult(output, tables[0]);
    return output.failed() ? QueryStatus::kOutputFailed : QueryStatus::kDone;
  }
  if (!work.plan && !work.whole) beginFold(tables, work);
  if (work.plan) return streamFold(*work.plan, work.joins, console, output);
  Rows& result = *work.whole;
  while (result.joined() + 1 < tables.size()) {
    if (output.failed()) return QueryStatus::kOutputFailed;
    console.pause();
    result.joinNext();
  }
  if (output.failed()) return QueryStatus::kOutputFailed;
  console.pause();
  ResultWriter writer(output);
  const Join join = result.nextJoin();
  writer.header(result.getCols(), join.keptNames());
  const auto matchesOf = [&](std::size_t, std::size_t begin, std::size_t end, auto&& emit) {
    join.forEachMatch(result, begin, end, emit);
  };
  return stream_join::streamLastJoin(join, result.rowCount(), matchesOf, writer, output);
}

}  // namespace

QueryStatus runQuery(const InputText& input, Console& console, ByteSink& output) {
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
      [&] {
        echoInput(input, output, console);
        output.dropOldBytes();
      });
  if (input.changed()) return QueryStatus::kInputFailed;
  if (query.status != ReadStatus::kOk) return QueryStatus::kMalformed;
  // A failing output (a full disk) shows here, before any join is paused for.
  output.flush();
  if (output.failed()) return QueryStatus::kOutputFailed;
  return foldAndWrite(query.tables, fold, console, output);
}

QueryStatus runQuery(ByteSource& input, Console& console, ByteSink& output) {
  return runQuery(InputText::read(input), console, output);
}

int runReljoiner(std::span<const std::string> args, Console& console) {
  if (args.size() != 3) return fail(console, kUsageMessage, kExitUsage);

  OpenedFiles files = openFiles(args[1], args[2]);
  if (files.failure == OpenFailure::kInput) return fail(console, kInputMessage, kExitFile);
  if (files.failure == OpenFailure::kOutput) return fail(console, kOutputMessage, kExitFile);

  // The echo is written over the old output, and what is left of that is
  // dropped right after it, on the echo's thread, beside the reading of the
  // query; every way out below drops it too (close), so that no failed run
  // leaves an old result behind.
  FileSink output(std::move(files.output));
  if (files.oldOutput) output.writeOverOldBytes();
  QueryStatus status = QueryStatus::kDone;
  try {
    const InputText input = InputText::fromFile(std::move(files.input));
    status = runQuery(input, console, output);
    // A file changed while it was read has given no one state of itself.
    if (input.changed()) status = QueryStatus::kInputFailed;
  } catch (const std::bad_alloc&) {
    status = QueryStatus::kOutOfMemory;
  } catch (const std::length_error&) {
    status = QueryStatus::kOutOfMemory;
  }
  const bool written = output.close() && status != QueryStatus::kOutputFailed;

  if (status == QueryStatus::kOutOfMemory) return fail(console, kMemoryMessage, kExitMemory);
  if (status == QueryStatus::kInputFailed) return fail(console, kInputMessage, kExitFile);
  if (!written) return fail(console, kWriteMessage, kExitFile);
  if (status == QueryStatus::kMalformed) return fail(console, kMalformedMessage, kExitMalformed);
  console.pause();
  return kExitOk;
}

}  // namespace reljoiner
