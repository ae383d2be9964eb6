#include "cli/driver.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "base/pod_buffer.h"
#include "base/turns.h"
#include "cli/open_files.h"
#include "table/fold.h"
#include "table/fold_plan.h"
#include "table/join.h"
#include "table/streamed_fold.h"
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
using Join = NaturalJoin<TextTable>;

// The last join is streamed in chunks of left rows, each chunk's text written
// in pieces of about this size, so that the join's memory does not grow with
// its result (a cross product of any size).
constexpr std::size_t kChunkRows = 1 << 12;
constexpr std::size_t kPieceBytes = 1 << 20;

// Thrown inside a streaming thread to abandon its chunk once the round has
// stopped (the output failed, or the other thread threw).
struct Abandoned {};

// Streams the last join into the writer instead of building its result. Two
// threads take alternate chunks, matchesOf(thread, c, emit) emitting chunk
// c's matches as NaturalJoin::forEachMatch does; each thread formats its
// chunk and writes it in the chunk's turn, so that one thread formats while
// the other writes, and the chunks go out in order. A chunk whose text
// outgrows a piece waits for its turn and writes what it has, and so on
// until it is done.
template <typename MatchesOf>
QueryStatus streamLastJoin(const Join& join, std::size_t chunks, MatchesOf&& matchesOf,
                           ResultWriter& writer, const ByteSink& output) {
  Turns turns;
  const auto work = [&](std::size_t firstChunk) {
    PodBuffer<char> text;
    try {
      for (std::size_t c = firstChunk; c < chunks; c += 2) {
        bool myTurn = false;
        const auto writeOut = [&] {
          if (!myTurn && !turns.await(c)) throw Abandoned{};
          myTurn = true;
          writer.rows(std::string_view(text.data(), text.size()));
          text.resizeForOverwrite(0);
          if (output.failed()) {
            turns.stop();
            throw Abandoned{};
          }
        };
        RowText rowText(text);
        matchesOf(firstChunk, c,
                  [&](std::size_t, Cells leftCells, std::uint64_t h, auto& rightReader) {
                    for (const std::string_view cell : leftCells) rowText.cell(cell);
                    const Cells rightCells = rightReader.readAt(h);
                    for (const std::size_t k : join.kept()) rowText.cell(rightCells[k]);
                    rowText.endRow();
                    if (text.size() >= kPieceBytes) writeOut();
                  });
        writeOut();
        turns.pass(c);
      }
    } catch (const Abandoned&) {
      // The round is over; the other thread has been released.
    } catch (...) {
      turns.stop();
      throw;
    }
  };
  inParallel([&] { work(0); }, [&] { work(1); });
  if (turns.stopped()) return QueryStatus::kOutputFailed;
  writer.finish();
  return output.failed() ? QueryStatus::kOutputFailed : QueryStatus::kDone;
}

// A fold of more than two tables whose first table has more rows than a
// chunk is streamed a chunk of T0's rows at a time (see
// table/streamed_fold.h), every join's index made once for all chunks;
// unless its joins' rows are wide, or the joins many. A streamed row
// carries its cells from join to join, which costs a copy of each cell per
// join, where the fold of the whole costs a few references a row per join:
// streaming pays while the joins' rows average at most kStreamedWidth
// cells. And each streaming thread keeps, per join, room for a chunk of its
// rows: the cells of a T0 row in all the joins' rows together are held to
// kStreamedCells (16 MB of rows in all), and the joins (one level of the
// threads' stacks each) to kStreamedTables.
constexpr std::size_t kStreamedWidth = 64;
constexpr std::size_t kStreamedCells = 128;
constexpr std::size_t kStreamedTables = 64;
bool narrowEnoughToStream(const FoldPlan<TextTable>& plan) {
  const std::size_t tables = plan.tables().size();
  if (tables > kStreamedTables) return false;
  std::size_t cells = 0;  // per row of T0, in the rows that the joins before the last make
  for (std::size_t j = 2; j < tables; ++j) cells += plan.columnsUpTo(j);
  return cells <= kStreamedWidth * (tables - 2) && cells <= kStreamedCells;
}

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
  if (tables.size() > 2 && tables.size() <= kStreamedTables && tables[0].rowCount() > kChunkRows) {
    work.plan.emplace(tables);
    if (narrowEnoughToStream(*work.plan)) return;
    work.plan.reset();
  }
  work.whole.emplace(tables);
}

// Makes a streamed fold's joins up to join `upTo`: two at a time, one on
// each thread, which keeps both threads busier than each index split in
// two would.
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

// Begins the fold of the tables and makes its joins' indexes (a streamed
// fold wants all of them at once, the fold of the whole its first), while
// the output is still being readied: work ahead, which is made again in its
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

// Pauses for each join and makes its index, then streams the chunks of T0's
// rows through all the joins.
QueryStatus streamFold(const std::vector<TextTable>& tables, FoldWork& work, Console& console,
                       ByteSink& output) {
  const FoldPlan<TextTable>& plan = *work.plan;
  std::vector<Join>& joins = work.joins;
  const std::size_t last = tables.size() - 1;
  for (std::size_t j = 1; j <= last; ++j) {
    if (output.failed()) return QueryStatus::kOutputFailed;
    console.pause();
    makeJoins(plan, joins, j);
  }
  ResultWriter writer(output);
  writer.header(plan.names().first(plan.columnsUpTo(last)), joins.back().keptNames());
  const std::size_t rows = tables[0].rowCount();
  std::array<std::optional<StreamedFold<TextTable>>, 2> folds;  // one per streaming thread
  const auto matchesOf = [&](std::size_t thread, std::size_t c, auto&& emit) {
    if (!folds[thread]) folds[thread].emplace(plan, joins);
    folds[thread]->run(c * kChunkRows, std::min((c + 1) * kChunkRows, rows), emit);
  };
  return streamLastJoin(joins.back(), (rows + kChunkRows - 1) / kChunkRows, matchesOf, writer,
                        output);
}

// Folds the tables left to right into the result block.
QueryStatus foldAndWrite(const std::vector<TextTable>& tables, FoldWork& work, Console& console,
                         ByteSink& output) {
  if (tables.size() == 1) {
    writeResult(output, tables[0]);
    return output.failed() ? QueryStatus::kOutputFailed : QueryStatus::kDone;
  }
  if (!work.plan && !work.whole) beginFold(tables, work);
  if (work.plan) return streamFold(tables, work, console, output);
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
  const std::size_t rows = result.rowCount();
  const auto matchesOf = [&](std::size_t, std::size_t c, auto&& emit) {
    join.forEachMatch(result, c * kChunkRows, std::min((c + 1) * kChunkRows, rows), emit);
  };
  return streamLastJoin(join, (rows + kChunkRows - 1) / kChunkRows, matchesOf, writer, output);
}

}  // namespace

QueryStatus runQuery(const InputText& input, Console& console, ByteSink& output) {
  if (input.readFailed()) return QueryStatus::kInputFailed;
  // The output is readied and the echo written (copying in the kernel,
  // mostly) beside the reading of the query (scanning in this thread).
  QueryTables query;
  FoldWork fold;
  bool ready = false;
  inParallel(
      [&] {
        query = readQuery(input.text());
        if (query.status == ReadStatus::kOk) startFold(query.tables, fold);
      },
      [&] {
        ready = output.prepare();
        if (ready) echoInput(input, output, console);
      });
  if (!ready) return QueryStatus::kOutputUnusable;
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

  // The old output is emptied on the echo's thread, beside the reading of
  // the query; every way out below empties it first (prepare), so that no
  // failed run leaves an old result behind.
  FileSink output(std::move(files.output));
  if (files.emptyOutput) output.emptyBeforeWriting();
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
  output.prepare();  // where the run ended before the echo
  const bool written = output.close() && status != QueryStatus::kOutputFailed;

  if (status == QueryStatus::kOutputUnusable) return fail(console, kOutputMessage, kExitFile);
  if (status == QueryStatus::kOutOfMemory) return fail(console, kMemoryMessage, kExitMemory);
  if (status == QueryStatus::kInputFailed) return fail(console, kInputMessage, kExitFile);
  if (!written) return fail(console, kWriteMessage, kExitFile);
  if (status == QueryStatus::kMalformed) return fail(console, kMalformedMessage, kExitMalformed);
  console.pause();
  return kExitOk;
}

}  // namespace reljoiner
