#include "query/query.h"

#include <algorithm>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/memory_budget.h"
#include "base/out_of_memory.h"
#include "base/parallel.h"
#include "query/partitioned_join.h"
#include "query/stream_join.h"
#include "query/streamed_run.h"
#include "table/fold.h"
#include "table/fold_plan.h"
#include "table/join.h"
#include "table/key_hash.h"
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
    partitioned = false;
  }

  std::optional<FoldPlan<TextTable>> plan;
  std::vector<Join> joins;
  std::optional<Rows> whole;
  // A two-table query whose join does not fit in memory: partitioned on
  // disk (plan holds its columns).
  bool partitioned = false;
};

// What a join's streaming takes beside its index: the pieces of result text
// on two threads, the probes' rows in flight.
constexpr std::uint64_t kStreamingBytes = 8 << 20;
// What the index of the right table takes per row, with room for the
// slots of its hash table at their fullest.
constexpr std::uint64_t kIndexBytesPerRow = 24;

// Whether the joins with these right tables, all held at once, fit in what
// the budget has left: their indexes, and, where the input is a mapped file,
// the right tables' text,
// which the join reads at random. Under a memory cgroup the mapped text's
// pages are charged as they are read, and a join whose random reads and
// heap together pass the limit would fault the same pages in and out
// without end.
bool joinsFitInMemory(std::span<const TextTable> rights, bool mapped) {
  const std::uint64_t limit = MemoryBudget::limit();
  if (limit == MemoryBudget::kUnlimited) return true;
  std::uint64_t need = kStreamingBytes;
  for (const TextTable& right : rights) {
    need += right.rowCount() * kIndexBytesPerRow + (mapped ? right.rowsText().size() : 0);
  }
  const std::uint64_t charged = MemoryBudget::charged();
  return charged < limit && need <= limit - charged;
}
bool joinFitsInMemory(const TextTable& left, const TextTable& right, bool mapped) {
  // Tables too large for their rows' bookkeeping are read in order only.
  if (!left.hasLineStarts() || !right.hasLineStarts()) return false;
  return joinsFitInMemory(std::span(&right, 1), mapped);
}

// Chooses how the tables are folded, and begins: the plan of a streamed
// fold, or the fold of the whole, or, for two tables whose join does not
// fit in memory, the plan of a partitioned join. REQUIRES: tables.size() >= 2.
void beginFold(const std::vector<TextTable>& tables, bool spillable, bool mapped, FoldWork& work) {
  if (spillable && tables.size() == 2 && !joinFitsInMemory(tables[0], tables[1], mapped)) {
    work.plan.emplace(tables);
    // A cross product needs no index: it streams from memory where its
    // tables' rows can be found there.
    if (work.plan->pairs(1) || !tables[0].hasLineStarts() || !tables[1].hasLineStarts()) {
      work.partitioned = true;
      return;
    }
    work.plan.reset();
  }
  // A streamed fold holds every join's index at once; the fold of the
  // whole one at a time, and its last join can go by way of the disk.
  if (mayStream(tables) && (!spillable || joinsFitInMemory(std::span(tables).subspan(1), mapped))) {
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
void startFold(const std::vector<TextTable>& tables, bool spillable, bool mapped, FoldWork& work) {
  if (tables.size() < 2) return;
  const bool dropped = ranOutOfMemory([&] {
    beginFold(tables, spillable, mapped, work);
    if (work.partitioned) return;
    if (work.plan) {
      makeJoins(*work.plan, work.joins, tables.size() - 1);
    } else {
      work.whole->prepareNext();
    }
  });
  if (dropped) work.reset();
}

// Notes join j of `tables` as the report's step, its left side `leftRows`.
void noteJoin(QueryReport& report, const std::vector<TextTable>& tables, std::size_t j,
              std::uint64_t leftRows) {
  report.step = QueryReport::Step::kJoining;
  report.join = j;
  report.joins = tables.size() - 1;
  report.leftRows = leftRows;
  report.rightRows = tables[j].rowCount();
}

// The result block of a table whose rows are found in order only.
void writeInOrder(ByteSink& output, const TextTable& table) {
  ResultWriter writer(output);
  writer.header(table.getCols());
  TextTableRows rows(table);
  for (std::uint64_t r = 0; r < table.rowCount(); ++r) {
    for (const std::string_view cell : rows.read(r, table.colNum())) writer.cell(cell);
    writer.endRow();
  }
  writer.finish();
}

// The rows of a fold of the whole, read in order by a partitioned last join.
class FoldRows : public InOrderRows {
 public:
  explicit FoldRows(const Rows& fold) : fold_(fold), reader_(fold) {}
  std::span<const std::string_view> names() const override { return fold_.getCols(); }
  std::uint64_t rowCount() const override { return fold_.rowCount(); }
  Cells read(std::uint64_t r, std::size_t) override {
    return reader_.read(static_cast<std::size_t>(r));
  }
  void restart() override {}

 private:
  const Rows& fold_;
  Rows::Reader reader_;
};

// Join j, of `left` and `right`, streamed into the result block by way of
// temporary files (partitioned_join.h); a cross product reads its two sides
// in order. Returns the status and the rows written.
stream_join::Streamed partitionAndWrite(InOrderRows& left, const TextTable& right, std::size_t j,
                                        ByteSink& output, QueryReport& report,
                                        const Spilling& spilling) {
  const JoinColumns columns(nameViews(left.names()), nameViews(right.getCols()));
  const std::uint64_t limit = MemoryBudget::limit();
  const std::uint64_t charged = MemoryBudget::charged();
  const std::uint64_t memory = limit == MemoryBudget::kUnlimited ? std::uint64_t{1} << 30
                               : limit > charged                 ? limit - charged
                                                                 : 0;
  if (memory < spilling.leastMemory) throw std::bad_alloc();
  const PartitionShape shape = partitionShape(right.rowsText().size(), right.rowCount(), memory);
  if (!columns.leftGroups.empty()) {
    report.spilledJoin = j;
    report.spillFolder = spilling.folder;
    report.spillPartitions = shape.partitions;
    if (spilling.onSpill) spilling.onSpill(report);
  }
  ResultWriter writer(output);
  std::vector<std::string_view> kept;
  for (const std::size_t u : columns.kept) kept.push_back(right.getCols()[u]);
  writer.header(left.names(), kept);
  if (columns.leftGroups.empty()) {
    const PartitionedOutcome outcome =
        crossProductInOrder(left, right, columns.kept, shape.pieceBytes, writer, output);
    return {outcome.status, outcome.rows};
  }
  SpillFolder folder(spilling.folder);
  const PartitionedOutcome outcome =
      partitionedJoin(left, right, columns, shape, folder, writer, output, spilling.onProgress);
  if (outcome.status == QueryStatus::kSpillFailed) report.spillError = folder.error();
  return {outcome.status, outcome.rows};
}

// Folds the tables left to right into the result block.
FoldOutcome foldAndWrite(const std::vector<TextTable>& tables, FoldWork& work,
                         const std::function<void()>& beforeJoin, ByteSink& output,
                         QueryReport& report, const Spilling& spilling, bool mapped) {
  if (tables.size() == 1) {
    if (tables[0].hasLineStarts()) {
      writeResult(output, tables[0]);
    } else {
      writeInOrder(output, tables[0]);
    }
    return {output.failed() ? QueryStatus::kOutputFailed : QueryStatus::kDone, {}};
  }
  const bool spillable = !spilling.folder.empty();
  if (!work.plan && !work.whole) beginFold(tables, spillable, mapped, work);
  if (work.partitioned) {
    beforeJoin();
    noteJoin(report, tables, 1, tables[0].rowCount());
    TextTableRows left(tables[0]);
    const stream_join::Streamed streamed =
        partitionAndWrite(left, tables[1], 1, output, report, spilling);
    return {streamed.status, {streamed.rows}};
  }
  if (work.plan) {
    noteJoin(report, tables, tables.size() - 1, tables[0].rowCount());
    return streamFold(*work.plan, work.joins, beforeJoin, output);
  }
  FoldOutcome outcome;
  Rows& result = *work.whole;
  while (result.joined() + 1 < tables.size()) {
    if (output.failed()) return {QueryStatus::kOutputFailed, {}};
    beforeJoin();
    noteJoin(report, tables, result.joined(), result.rowCount());
    result.joinNext();
    outcome.made.push_back(result.rowCount());
  }
  if (output.failed()) return {QueryStatus::kOutputFailed, {}};
  beforeJoin();
  noteJoin(report, tables, result.joined(), result.rowCount());
  if (spillable && result.plan().pairs(result.joined()) &&
      !joinFitsInMemory(tables[0], tables.back(), mapped)) {
    // The fold so far is held; the last join's index is what does not fit.
    FoldRows left(result);
    const stream_join::Streamed streamed =
        partitionAndWrite(left, tables.back(), result.joined(), output, report, spilling);
    outcome.status = streamed.status;
    outcome.made.push_back(streamed.rows);
    return outcome;
  }
  ResultWriter writer(output);
  const Join join = result.nextJoin();
  writer.header(result.getCols(), join.keptNames());
  // The last join's left rows: a fold of two tables reads them from T0
  // itself rather than through the fold's levels (w4: 8 % of its time).
  const auto streamFrom = [&](const auto& left) {
    const auto matchesOf = [&](std::size_t, std::size_t begin, std::size_t end, auto&& emit) {
      join.forEachMatch(left, begin, end, emit);
    };
    return stream_join::streamLastJoin(join, left.rowCount(), matchesOf, writer, output);
  };
  const stream_join::Streamed streamed =
      result.joined() == 1 ? streamFrom(tables[0]) : streamFrom(result);
  outcome.status = streamed.status;
  outcome.made.push_back(streamed.rows);
  return outcome;
}

// A column name as a person may have meant it: ASCII letters in one case,
// no surrounding spaces, none of the separators "_", "-" and ".".
std::string looseName(std::string_view name) {
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string loose;
  loose.reserve(name.size());
  for (const char c : name) {
    if (c == '_' || c == '-' || c == '.') continue;
    loose.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return loose;
}

// Joins with no shared column whose sides have names alike but for case,
// spaces or separators ("id" and "ID", "customer_id" and "customer-id"):
// most likely one join column spelled two ways, which made a cross product.
// The left side's names are gathered once, table by table, from the first
// such join on: linear in the names, however many tables.
void noteNearNames(const QueryTables& query, const FoldPlan<TextTable>& plan,
                   Diagnostics& diagnostics) {
  const std::vector<TextTable>& tables = query.tables;
  // A loose name of the left side, and the table and spelling it came from.
  // Keyed like every map of input text (see table/key_hash.h).
  std::unordered_map<std::string, std::pair<std::size_t, std::string_view>, NameHash> left;
  std::size_t gathered = 0;  // tables whose names are in `left`
  const auto gatherUpTo = [&](std::size_t end) {
    for (; gathered < end; ++gathered) {
      for (const std::string_view name : tables[gathered].getCols()) {
        left.try_emplace(looseName(name), gathered, name);
      }
    }
  };
  for (std::size_t j = 1; j < tables.size(); ++j) {
    if (plan.pairs(j)) continue;
    gatherUpTo(j);
    for (const std::string_view name : tables[j].getCols()) {
      const auto match = left.find(looseName(name));
      if (match == left.end()) continue;
      if (diagnostics.admit(Slip::kNearNames)) {
        const auto& [table, spelling] = match->second;
        Diagnostic d;
        d.slip = Slip::kNearNames;
        d.place = query.headerStarts[j];
        d.join = j;
        d.table = noteText(query.tableNames[table]);
        d.otherTable = noteText(query.tableNames[j]);
        d.names = {noteText(spelling), noteText(name)};
        diagnostics.note(std::move(d));
      }
      break;
    }
  }
}

// The fold's slips: a column name twice in a table (the plan finds them as
// it pairs the columns), and, from the rows each join made, a large cross
// product and a join on shared columns that pairs no row of two sides that
// have rows.
void noteJoinSlips(const QueryTables& query, const FoldPlan<TextTable>& plan,
                   const std::vector<std::uint64_t>& made, Diagnostics& diagnostics) {
  const std::vector<TextTable>& tables = query.tables;
  for (const auto& [table, name] : plan.repeatedNames()) {
    if (diagnostics.admit(Slip::kRepeatedColumn)) {
      diagnostics.note(repeatedColumn(query.headerStarts[table], query.tableNames[table], name));
    }
  }
  noteNearNames(query, plan, diagnostics);
  if (made.size() + 1 != tables.size()) return;
  std::uint64_t left = tables[0].rowCount();
  for (std::size_t j = 1; j < tables.size(); ++j) {
    const std::uint64_t right = tables[j].rowCount();
    const bool pairs = plan.pairs(j);
    if (!pairs && made[j - 1] >= kNotedCrossProduct && diagnostics.admit(Slip::kCrossProduct)) {
      diagnostics.note({.slip = Slip::kCrossProduct,
                        .place = query.headerStarts[j],
                        .join = j,
                        .count = made[j - 1],
                        .leftRows = left,
                        .rightRows = right});
    }
    if (pairs && left > 0 && right > 0 && made[j - 1] == 0 && diagnostics.admit(Slip::kNoPairs)) {
      // The first few names, then how many more, as the warnings are told.
      const std::vector<std::string_view> shared = plan.sharedNames(j);
      Diagnostic d;
      d.slip = Slip::kNoPairs;
      d.place = query.headerStarts[j];
      d.join = j;
      for (std::size_t k = 0; k < std::min(shared.size(), Diagnostics::kShown); ++k) {
        d.names.push_back(noteText(shared[k]));
      }
      d.more = shared.size() - d.names.size();
      d.leftRows = left;
      d.rightRows = right;
      diagnostics.note(std::move(d));
    }
    left = made[j - 1];
  }
}

}  // namespace

QueryStatus runQuery(const InputText& input, OutputSink& output, ByteSink& console,
                     const std::function<void()>& beforeJoin, QueryReport& report,
                     const Spilling& spilling) {
  const bool spillable = !spilling.folder.empty();
  const bool mapped = input.mappedFile() != nullptr;
  // An input of one or two tables whose rows' bookkeeping alone would take
  // much of the memory left is read without it: its rows are read in order,
  // and a join goes by way of the disk.
  ReadLimits limits;
  if (spillable && MemoryBudget::limit() != MemoryBudget::kUnlimited) {
    const std::uint64_t left = MemoryBudget::limit() > MemoryBudget::charged()
                                   ? MemoryBudget::limit() - MemoryBudget::charged()
                                   : 0;
    limits.lineStartBytes = left / 4;
    limits.inOrderTables = 2;
  }
  if (input.readFailed()) return QueryStatus::kInputFailed;
  // The echo is written (copying in the kernel, mostly) beside the reading
  // of the query (scanning in this thread).
  QueryTables query;
  FoldWork fold;
  report.step = QueryReport::Step::kReading;
  inParallel(
      [&] {
        query = readQuery(input.text(), &report.diagnostics, limits);
        if (query.status == ReadStatus::kOk) startFold(query.tables, spillable, mapped, fold);
      },
      [&] { echoInput(input, output, console); });
  if (input.changed()) return QueryStatus::kInputFailed;
  if (query.status != ReadStatus::kOk) {
    report.diagnostics.resolveLines(input.text());
    return QueryStatus::kMalformed;
  }
  // A failing output (a full disk) shows here, before any join is paused for.
  output.flush();
  if (fold.partitioned) {
    // The join reads its tables in order: their line starts can go.
    for (TextTable& table : query.tables) table = table.inOrderOnly();
    query.lineStarts = OffsetArray();
  }
  FoldOutcome outcome{QueryStatus::kOutputFailed, {}};
  if (!output.failed()) {
    outcome = foldAndWrite(query.tables, fold, beforeJoin, output, report, spilling, mapped);
  }
  if (outcome.status == QueryStatus::kDone && query.tables.size() > 1) {
    noteJoinSlips(query, fold.plan ? *fold.plan : fold.whole->plan(), outcome.made,
                  report.diagnostics);
  }
  report.diagnostics.resolveLines(input.text());
  return outcome.status;
}

QueryStatus runQuery(const InputText& input, OutputSink& output, ByteSink& console,
                     const std::function<void()>& beforeJoin) {
  QueryReport report;
  return runQuery(input, output, console, beforeJoin, report);
}

QueryStatus runQuery(ByteSource& input, OutputSink& output, ByteSink& console,
                     const std::function<void()>& beforeJoin) {
  return runQuery(InputText::read(input), output, console, beforeJoin);
}

}  // namespace reljoiner
