#ifndef RELJOINER_QUERY_JOIN_STEPS_H_
#define RELJOINER_QUERY_JOIN_STEPS_H_

// Internal to runQuery (query.h): joins whose left side is read in order,
// for a query that does not fit in memory.
//
// A join with an input table, its left side read in order once or twice,
// goes in memory where the right table's index fits beside what the run
// holds, and by way of temporary files where it does not
// (partitioned_join.h). A fold of such joins goes a join at a time: each
// join's result, but the last's, is written to a temporary file in
// left-row order and read back, in order, as the next join's left side:
//
//   T0 --join 1--> file 1 --join 2--> file 2 --...--> the result block
//
// so that the memory a fold holds is one join's, whatever its
// intermediate results weigh. A join that will go by way of the disk has
// its right rows filed beside the join before it, on a thread of their own,
// and its left rows filed by that join's merge as it makes them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "query/partitioned_join.h"
#include "query/query.h"
#include "query/query_status.h"
#include "query/stream_join.h"
#include "table/fold_plan.h"
#include "textio/byte_io.h"
#include "textio/text_table.h"

namespace reljoiner {

// What a join's streaming takes beside its index: the pieces of result text
// on two threads, the probes' rows in flight.
inline constexpr std::uint64_t kStreamingBytes = 8 << 20;
// What the index of the right table takes per row, with room for the
// slots of its hash table at their fullest.
inline constexpr std::uint64_t kIndexBytesPerRow = 24;

// What of a table of the mapped input a join that reads its rows at random
// keeps coming back to: its whole text, but where its rows are very long
// (1 MB and more on average), 64 KB a row. A row's key and the start of a
// match are read at random; the rest of a very long row is read in order,
// once per match, as its text is written out. (Rows of a few pages are
// read as so many pages at random; and rows up to a megabyte or so go by
// way of the disk faster than they are read again at random.)
inline std::uint64_t randomlyReadBytes(const TextTable& table) {
  constexpr std::uint64_t kVeryLongRow = 1 << 20;
  constexpr std::uint64_t kReadAtRandom = 64 << 10;
  const std::uint64_t text = table.rowsText().size();
  const std::uint64_t rows = table.rowCount();
  return rows > 0 && text / rows >= kVeryLongRow ? rows * kReadAtRandom : text;
}

// Whether the joins with these right tables, all held at once, fit in what
// the budget has left beside `beside` bytes: their indexes, and, where the
// input is a mapped file, the right tables' text that the join reads at
// random (randomlyReadBytes). Under a memory cgroup the mapped text's pages
// are charged as they are read, and a join whose random reads and heap
// together pass the limit would fault the same pages in and out without end.
bool joinsFitInMemory(std::span<const TextTable> rights, bool mapped,
                      std::uint64_t beside = kStreamingBytes);

// What the joins below need of the run.
struct StepContext {
  const Spilling& spilling;
  QueryReport& report;
  bool mapped;  // the input is a mapped file
  // The input, where its pages go behind the passes that read its tables
  // in order (see Spilling::letInputGo).
  const InputText* input = nullptr;
};

// Notes join j of `tables` as the report's step, its left side `leftRows`.
void noteJoin(QueryReport& report, std::span<const TextTable> tables, std::size_t j,
              std::uint64_t leftRows);

// Called once before a join writes anything: after its index is made where
// it goes in memory, with the right table's distinct keys (0: none made).
using BeforeRows = std::function<void(std::uint64_t rightKeys)>;

// Streams join j, of `left` and `right`, into `sink` as result rows, after
// the result block's header where `header`; `beforeRows` first. kSpillFailed
// where a temporary file failed, kOutputFailed where `sink` did. Throws
// std::bad_alloc where too little memory is left even to go by way of the
// disk. `keepSecondHalf`, where given, may be handed the last of the rows
// in a file of their own instead (see partitionedJoin). `filed`: rows filed
// ahead, and the next join's to file, for the join by way of the disk (a
// join in memory has no use for them).
stream_join::Streamed joinInOrder(InOrderRows& left, const TextTable& right, std::size_t j,
                                  ByteSink& sink, bool header, const StepContext& context,
                                  const BeforeRows& beforeRows,
                                  const KeepSecondHalf& keepSecondHalf = nullptr,
                                  const FiledRows& filed = {});

// Folds the plan's tables[from], tables[from + 1], ... onto `left`, the fold
// of the tables before `from`, a join at a time (see above), the last join's rows
// into the result block in `output`; `beforeJoin(j, leftRows, 0)` is
// called before each join j (leftRows: its left side's rows, where the
// join's right table is not one of a run folded together: then at most so
// many; 0: the right table's distinct keys are not known yet),
// and `done` once `left` is read for the last time. `made` gains the rows
// each join made. Each step's rows bear the plan's names (a query of very
// many tables would otherwise copy its result's names at every step).
// REQUIRES: 1 <= from < the plan's tables; a spilling folder; `left` bears
// the plan's first names, as many as the tables before `from` have.
using BeforeJoin =
    std::function<void(std::size_t j, std::uint64_t leftRows, std::uint64_t rightKeys)>;
QueryStatus foldInSteps(InOrderRows& left, const FoldPlan<TextTable>& plan, std::size_t from,
                        const BeforeJoin& beforeJoin, ByteSink& output, const StepContext& context,
                        const std::function<void()>& done, std::vector<std::uint64_t>& made);

}  // namespace reljoiner

#endif  // RELJOINER_QUERY_JOIN_STEPS_H_
