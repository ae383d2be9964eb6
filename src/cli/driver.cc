#include "cli/driver.h"

#include <algorithm>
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

// The last join is streamed in chunks of left rows, each chunk's text written
// in pieces of about this size, so that the join's memory does not grow with
// its result (a cross product of any size).
constexpr std::size_t kChunkRows = 1 << 12;
constexpr std::size_t kPieceBytes = 1 << 20;

// Thrown inside a streaming thread to abandon its chunk once the round has
// stopped (the output failed, or the other thread threw).
struct Abandoned {};

// Streams the last join into the writer instead of building its result. Two
// threads take alternate chunks of left rows; each formats its chunk and
// writes it in the chunk's turn, so that one thread formats while the other
// writes, and the chunks go out in order. A chunk whose text outgrows a piece
// waits for its turn and writes what it has, and so on until it is done.
QueryStatus streamLastJoin(Rows& left, ResultWriter& writer, const ByteSink& output) {
  const NaturalJoin<TextTable> join = left.nextJoin();
  writer.header(left.getCols(), join.keptNames());
  const std::size_t rows = left.rowCount();
  const std::size_t chunks = (rows + kChunkRows - 1) / kChunkRows;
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
        join.forEachMatch(left, c * kChunkRows, std::min((c + 1) * kChunkRows, rows),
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

// Starts the fold of the tables and makes its first join's index, while the
// output is still being readied: work ahead, which is made again in its turn
// should it run out of memory here, so that running out is reported where
// it would be without it.
void startFold(const std::vector<TextTable>& tables, std::optional<Rows>& fold) {
  if (tables.size() < 2) return;
  try {
    fold.emplace(tables);
    fold->prepareNext();
  } catch (const std::bad_alloc&) {
    fold.reset();
  } catch (const std::length_error&) {
    fold.reset();
  }
}

// Folds the tables left to right into the result block; `fold` is the fold
// of the tables if it was started.
QueryStatus foldAndWrite(const std::vector<TextTable>& tables, std::optional<Rows>& fold,
                         Console& console, ByteSink& output) {
  if (tables.size() == 1) {
    writeResult(output, tables[0]);
    return output.failed() ? QueryStatus::kOutputFailed : QueryStatus::kDone;
  }
  if (!fold) fold.emplace(tables);
  Rows& result = *fold;
  while (result.joined() + 1 < tables.size()) {
    if (output.failed()) return QueryStatus::kOutputFailed;
    console.pause();
    result.joinNext();
  }
  if (output.failed()) return QueryStatus::kOutputFailed;
  console.pause();
  ResultWriter writer(output);
  return streamLastJoin(result, writer, output);
}

}  // namespace

QueryStatus runQuery(const InputText& input, Console& console, ByteSink& output) {
  if (input.readFailed()) return QueryStatus::kInputFailed;
  // The output is readied and the echo written (copying in the kernel,
  // mostly) beside the reading of the query (scanning in this thread).
  QueryTables query;
  std::optional<Rows> fold;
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
