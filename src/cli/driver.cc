#include "cli/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "table/join.h"
#include "table/joined_rows.h"
#include "table/parallel.h"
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

using Rows = JoinedRows<TextTable>;

// Formats the joined rows of left rows [begin, end), in order.
void formatJoined(const Rows& left, const NaturalJoin<TextTable>& join, std::size_t begin,
                  std::size_t end, std::string& out) {
  RowText rows(out);
  join.forEachMatch(left, begin, end,
                    [&](std::size_t, auto leftCells, std::uint64_t h, auto& right) {
                      for (const std::string_view cell : leftCells) rows.cell(cell);
                      const auto rightCells = right.readAt(h);
                      for (const std::size_t k : join.kept()) rows.cell(rightCells[k]);
                      rows.endRow();
                    });
}

// Streams the last join into the writer instead of building its result. Two
// threads take alternate chunks of left rows; each formats its chunk, waits
// for the chunk's turn, writes it and passes the turn on, so that one thread
// formats while the other writes, and the chunks go out in order.
QueryStatus streamLastJoin(const Rows& left, const TextTable& right, ResultWriter& writer,
                           const ByteSink& output) {
  // Small enough that a chunk's text stays in the caches and a many-to-many
  // join (ten matches a row, say) keeps its buffers to about a megabyte.
  constexpr std::size_t kChunkRows = 1 << 12;
  const NaturalJoin<TextTable> join(left.getCols(), right);
  writer.header(join.names());
  const std::size_t rows = left.rowCount();
  const std::size_t chunks = (rows + kChunkRows - 1) / kChunkRows;
  std::atomic<std::size_t> turn{0};  // the chunk to be written next
  std::atomic<bool> stop{false};     // the output failed, or a thread threw
  const auto work = [&](std::size_t firstChunk) {
    std::string text;
    try {
      for (std::size_t c = firstChunk; c < chunks && !stop; c += 2) {
        text.clear();
        formatJoined(left, join, c * kChunkRows, std::min((c + 1) * kChunkRows, rows), text);
        for (std::size_t t = turn.load(); t != c && !stop; t = turn.load()) turn.wait(t);
        if (!stop) {
          writer.rows(text);
          if (output.failed()) stop = true;
        }
        turn = c + 1;
        turn.notify_all();
      }
    } catch (...) {
      // Releases the other thread: a new value, so a wait that starts only
      // now returns at once.
      stop = true;
      turn = std::numeric_limits<std::size_t>::max();
      turn.notify_all();
      throw;
    }
  };
  inParallel([&] { work(0); }, [&] { work(1); });
  if (stop) return QueryStatus::kOutputFailed;
  return writer.finish() ? QueryStatus::kDone : QueryStatus::kOutputFailed;
}

// Folds the tables left to right into the result block.
QueryStatus foldAndWrite(const std::vector<TextTable>& tables, Console& console, ByteSink& output) {
  if (tables.size() == 1) {
    return writeResult(output, tables[0]) ? QueryStatus::kDone : QueryStatus::kOutputFailed;
  }
  Rows result(tables[0]);
  for (std::size_t i = 1; i + 1 < tables.size(); ++i) {
    if (output.failed()) return QueryStatus::kOutputFailed;
    console.pause();
    result = Rows::join(result, tables[i]);
  }
  if (output.failed()) return QueryStatus::kOutputFailed;
  console.pause();
  ResultWriter writer(output);
  return streamLastJoin(result, tables.back(), writer, output);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

QueryStatus runQuery(const InputText& input, Console& console, ByteSink& output) {
  // The echo (copying in the kernel, mostly) runs beside the reading of the
  // query (scanning in this thread).
  QueryTables query;
  bool ready = false;
  inParallel([&] { query = readQuery(input.text()); },
             [&] {
               ready = output.prepare();
               if (!ready) return;
               EchoSink echo(output, console);
               echo.writeInput(input.text(), input.fd());
               if (!input.readFailed()) echo.finish();
             });
  if (!ready) return QueryStatus::kOutputUnusable;
  if (input.readFailed()) return QueryStatus::kInputFailed;
  if (query.status != ReadStatus::kOk) return QueryStatus::kMalformed;
  // A failing output (a full disk) shows here, before any join is paused for.
  if (!output.flush()) return QueryStatus::kOutputFailed;
  return foldAndWrite(query.tables, console, output);
}

QueryStatus runQuery(ByteSource& input, Console& console, ByteSink& output) {
  return runQuery(InputText::read(input), console, output);
}

int runReljoiner(std::span<const std::string> args, Console& console) {
  if (args.size() != 3) return fail(console, kUsageMessage, kExitUsage);

  // Both files are opened before either is tested, so the output file is
  // created (or emptied) even when the input turns out to be missing.
  UniqueFd in(::open(args[1].c_str(), O_RDONLY | O_CLOEXEC));
  struct stat inStat {};
  const bool inOk = in.valid() && ::fstat(in.get(), &inStat) == 0 && !S_ISDIR(inStat.st_mode);

  // Opened without truncation first: when the output is the input itself
  // under another name, emptying it would destroy the input.
  UniqueFd out(::open(args[2].c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  struct stat outStat {};
  bool outOk = out.valid() && ::fstat(out.get(), &outStat) == 0;
  if (outOk && inOk && sameFile(inStat, outStat)) outOk = false;
  // An old output file is emptied now, unless the input is a file that will
  // be mapped at once: then the echo's thread empties it, beside the reading
  // of the query (a failure still ends the run before anything is shown).
  const bool emptyNow = !inOk || !S_ISREG(inStat.st_mode) || inStat.st_size == 0;
  const bool regularOut = outOk && S_ISREG(outStat.st_mode);
  if (regularOut && emptyNow && ::ftruncate(out.get(), 0) != 0) outOk = false;

  if (!inOk) return fail(console, kInputMessage, kExitFile);
  if (!outOk) return fail(console, kOutputMessage, kExitFile);

  FdSink output(std::move(out));
  if (regularOut && !emptyNow) output.emptyBeforeWriting();
  const InputText input = InputText::fromFd(std::move(in));
  const QueryStatus status = runQuery(input, console, output);
  if (status == QueryStatus::kOutputUnusable) return fail(console, kOutputMessage, kExitFile);
  const bool written = output.close() && status != QueryStatus::kOutputFailed;

  if (status == QueryStatus::kInputFailed) return fail(console, kInputMessage, kExitFile);
  if (!written) return fail(console, kWriteMessage, kExitFile);
  if (status == QueryStatus::kMalformed) return fail(console, kMalformedMessage, kExitMalformed);
  console.pause();
  return kExitOk;
}

}  // namespace reljoiner
