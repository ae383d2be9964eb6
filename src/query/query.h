#ifndef RELJOINER_QUERY_QUERY_H_
#define RELJOINER_QUERY_QUERY_H_

// runQuery: the execution of one query, from the input text to the last
// byte of the result block. It echoes the input to the output and the
// console, reads the query, chooses how its tables are folded (whole, or
// streamed a chunk of the first table's rows at a time: streamed_run.h),
// begins that work beside the echo, and streams the last join into the
// output (stream_join.h).
//
// The program's edge (files, messages, exit statuses: cli/) stays outside:
// what the user sees of a run is the console sink and the pause before each
// join. Nothing here prints a message or exits.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "query/query_status.h"
#include "textio/byte_io.h"
#include "textio/diagnostics.h"
#include "textio/input_text.h"

namespace reljoiner {

// What a run tells beyond its status: the input's slips and the detail of a
// malformed input, with their places resolved to lines (see
// textio/diagnostics.h); the joins' slips (a large cross product, a join
// that pairs nothing), once the result is written; and how far the run got,
// for a report of running out of memory.
struct QueryReport {
  enum class Step { kReading, kJoining };
  Diagnostics diagnostics;
  Step step = Step::kReading;
  // While joining: join `join` of `joins` (from 1), its two sides' rows.
  std::size_t join = 0;
  std::size_t joins = 0;
  std::uint64_t leftRows = 0;
  std::uint64_t rightRows = 0;
  // Where a join that did not fit in memory went by way of temporary files:
  // its number (0: none did), the folder and the partitions; and where the
  // run ended with kSpillFailed, the system's reason (0: none given).
  std::size_t spilledJoin = 0;
  // Where the fold went a join at a time by way of temporary files, the
  // first join it went so (0: it did not); whether the listener was told.
  std::size_t spillSteps = 0;
  // Of those joins, how many went in memory together with the next or the
  // one before, as one step (only their last result written).
  std::size_t stepsTogether = 0;
  // How many steps' rows were written to a file, a group's once.
  std::size_t stepsWritten = 0;
  bool spillNoted = false;
  std::string spillFolder;
  std::size_t spillPartitions = 0;
  int spillError = 0;
};

// Where a join that does not fit in memory keeps its temporary files (the
// output's folder), who is told, once, as one begins to use them, and who
// is told how far it is. With no folder, such a join runs out of memory
// instead.
struct Spilling {
  std::string folder;
  std::function<void(const QueryReport&)> onSpill;
  // Told how far such a join is, now and then from one thread, and once
  // with SpillProgress::Step::kDone at its end.
  std::function<void(const SpillProgress&)> onProgress;
  // The least memory left for such a join to go by way of the disk; with
  // less, the run runs out of memory instead. Under a memory cgroup, which
  // counts the pages of the files and of the input in use beside the heap,
  // a join that works in less faults them in and out without end.
  std::uint64_t leastMemory = 0;
  // Whether the input's pages go behind the passes that read its tables in
  // order (see InputText::letGo): for a run under a memory cgroup, which
  // would reclaim them from under the run.
  bool letInputGo = false;
  // Whether the temporary files go past the system's cache (see
  // SpillFolder): for a run under a memory cgroup, which counts it.
  bool uncachedFiles = false;
  // Whether the output is memory the budget is charged for as it is
  // written (a folder in memory under a memory cgroup; no folder is given
  // then): the pages of the input's text that the joins read at random are
  // then left only the room the group leaves the cache (InputText::
  // cacheRoom), and what passes that room is charged as held while the
  // joins run.
  bool outputHeld = false;
};

// A join with no shared column is noted as a slip from this many rows on:
// a small cross product is mostly meant.
inline constexpr std::uint64_t kNotedCrossProduct = 10000;

// Echoes `input` to `output` and `console`, reads the query and writes its
// result block to `output`, calling `beforeJoin` before each join; nothing of
// the result is written before the last call. Does not flush `output`'s last
// bytes nor close it. Fills `report` as it goes (it is up to date when
// memory runs out). Throws std::bad_alloc (or std::length_error) when memory
// runs out.
QueryStatus runQuery(const InputText& input, OutputSink& output, ByteSink& console,
                     const std::function<void()>& beforeJoin, QueryReport& report,
                     const Spilling& spilling = {});
QueryStatus runQuery(const InputText& input, OutputSink& output, ByteSink& console,
                     const std::function<void()>& beforeJoin);
// The same for an input still to be read.
QueryStatus runQuery(ByteSource& input, OutputSink& output, ByteSink& console,
                     const std::function<void()>& beforeJoin);

}  // namespace reljoiner

#endif  // RELJOINER_QUERY_QUERY_H_
