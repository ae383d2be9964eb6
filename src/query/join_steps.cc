#include "query/join_steps.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/memory_budget.h"
#include "base/offsets.h"
#include "query/lines_table.h"
#include "query/spill.h"
#include "table/join.h"
#include "textio/result_writer.h"

namespace reljoiner {
namespace {

using stream_join::Streamed;

// What the budget has left; a share of a gibibyte where it sets no limit.
std::uint64_t memoryLeft() {
  const std::uint64_t limit = MemoryBudget::limit();
  const std::uint64_t charged = MemoryBudget::charged();
  if (limit == MemoryBudget::kUnlimited) return std::uint64_t{1} << 30;
  return limit > charged ? limit - charged : 0;
}

// A join's result rows written to a temporary file, in the result block's
// row format.
class SpillSink : public ByteSink {
 public:
  SpillSink(SpillFolder& folder, std::size_t bufferBytes)
      : folder_(folder), writer_(folder, bufferBytes) {}
  void write(std::string_view bytes) override {
    appendText(writer_.buffer(), bytes);
    writer_.flushIfFull();
  }
  bool failed() const override { return folder_.failed(); }
  // The file, rewound for reading; an invalid one where writing failed.
  port::File finish() { return writer_.finish(); }

 private:
  SpillFolder& folder_;
  SpillWriter writer_;
};

// The rows a SpillSink wrote, read back: a line a row, its cells joined by
// "," (no input cell holds a comma, so every comma splits). A file that
// does not hold what was written fails the folder.
class SpilledRows : public InOrderRows {
 public:
  // REQUIRES: `folder` outlives the rows.
  SpilledRows(std::vector<std::string> names, std::uint64_t rows, SpillReader reader,
              SpillFolder& folder)
      : names_(std::move(names)), rows_(rows), reader_(std::move(reader)), folder_(&folder) {
    views_.assign(names_.begin(), names_.end());
  }
  std::span<const std::string_view> names() const override { return views_; }
  std::uint64_t rowCount() const override { return rows_; }
  bool readJoined(std::uint64_t r, std::string_view& text) override {
    text = lineOf(r);
    // Every cell written, and no more: as many commas as between them.
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1 != views_.size()) {
      folder_->fail(0);
    }
    return true;
  }
  Cells read(std::uint64_t r, std::size_t columns) override {
    const std::string_view line = lineOf(r);
    // Cut no further than asked: a join's filing reads its key alone.
    const std::size_t wanted = std::min(std::max<std::size_t>(columns, 1), views_.size());
    cells_.clear();
    std::size_t at = 0;
    while (cells_.size() < wanted) {
      const std::size_t comma = line.find(',', at);
      cells_.push_back(line.substr(at, comma - at));
      at = comma == std::string_view::npos ? line.size() + 1 : comma + 1;
      if (comma == std::string_view::npos) break;
    }
    // A row read whole holds every cell written, and no more.
    const bool whole = wanted == views_.size();
    if (cells_.size() != wanted || (whole && at <= line.size())) {
      folder_->fail(0);
      cells_.resize(wanted);
    }
    return cells_;
  }
  void restart() override {
    reader_.rewind();
    next_ = 0;
  }

 private:
  std::string_view lineOf(std::uint64_t r) {
    std::string_view line;
    for (; next_ <= r; ++next_) {
      if (!reader_.nextLine(line)) {
        folder_->fail(0);
        line = {};
      }
    }
    return line;
  }

  std::vector<std::string> names_;
  std::vector<std::string_view> views_;
  std::uint64_t rows_;
  SpillReader reader_;
  SpillFolder* folder_;
  std::uint64_t next_ = 0;  // the row the reader reads next
  std::vector<std::string_view> cells_;
};

// A join whose right table's index fits in memory: the left rows are read
// `blockBytes` of lines at a time, and each block is probed and streamed
// as a last join is, on two threads (stream_join.h), in pieces of as many
// bytes.
Streamed joinInMemory(InOrderRows& left, const TextTable& right, const JoinColumns& columns,
                      std::size_t blockBytes, ResultWriter& writer, const ByteSink& sink) {
  const stream_join::Join join(columns, right);
  const std::span<const std::string_view> names = left.names();
  PodBuffer<char> block;
  std::uint64_t made = 0;
  const auto joinBlock = [&] {
    const LinesTable rows(names, block);
    const auto matchesOf = [&](std::size_t, std::size_t begin, std::size_t end, auto&& emit) {
      join.forEachMatch(rows.table, begin, end, emit);
    };
    const Streamed streamed = stream_join::streamLastJoin(join, rows.table.rowCount(), matchesOf,
                                                          writer, sink, blockBytes);
    made += streamed.rows;
    block.resizeForOverwrite(0);
    return streamed.status == QueryStatus::kDone;
  };
  for (std::uint64_t r = 0; r < left.rowCount(); ++r) {
    appendCellsLine(block, left.read(r, names.size()));
    if (block.size() >= blockBytes && !joinBlock()) return {QueryStatus::kOutputFailed, made};
  }
  if (!block.empty() && !joinBlock()) return {QueryStatus::kOutputFailed, made};
  writer.finish();
  return {sink.failed() ? QueryStatus::kOutputFailed : QueryStatus::kDone, made};
}

// Tells the spilling's listener, the first time in a run, that the run
// goes by way of the disk.
void noteSpill(const StepContext& context) {
  QueryReport& report = context.report;
  if (report.spillNoted) return;
  report.spillNoted = true;
  report.spillFolder = context.spilling.folder;
  if (context.spilling.onSpill) context.spilling.onSpill(report);
}

}  // namespace

bool joinsFitInMemory(std::span<const TextTable> rights, bool mapped, std::uint64_t beside) {
  const std::uint64_t limit = MemoryBudget::limit();
  if (limit == MemoryBudget::kUnlimited) return true;
  std::uint64_t need = beside;
  for (const TextTable& right : rights) {
    need += right.rowCount() * kIndexBytesPerRow + (mapped ? right.rowsText().size() : 0);
  }
  const std::uint64_t charged = MemoryBudget::charged();
  return charged < limit && need <= limit - charged;
}

void noteJoin(QueryReport& report, std::span<const TextTable> tables, std::size_t j,
              std::uint64_t leftRows) {
  report.step = QueryReport::Step::kJoining;
  report.join = j;
  report.joins = tables.size() - 1;
  report.leftRows = leftRows;
  report.rightRows = tables[j].rowCount();
}

Streamed joinInOrder(InOrderRows& left, const TextTable& right, std::size_t j, ByteSink& sink,
                     bool header, const StepContext& context) {
  const JoinColumns columns(nameViews(left.names()), nameViews(right.getCols()));
  ResultWriter writer(sink);
  if (header) {
    std::vector<std::string_view> kept;
    for (const std::size_t u : columns.kept) kept.push_back(right.getCols()[u]);
    writer.header(left.names(), kept);
  }
  const bool cross = columns.leftGroups.empty();
  const std::uint64_t memory = memoryLeft();
  // In memory: the index, a block of left rows and its line starts, a piece
  // of text on each of two threads; and the line starts of a table read in
  // order only, which finds its rows' places again.
  const auto blockBytes =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(memory / 8, 16 << 10, 1 << 20));
  const std::uint64_t lineStartBytes = right.hasLineStarts() ? 0 : right.rowCount() * 8;
  const std::uint64_t beside = 5 * std::uint64_t{blockBytes} + lineStartBytes;
  if (!cross && joinsFitInMemory(std::span(&right, 1), context.mapped, beside)) {
    if (right.hasLineStarts()) return joinInMemory(left, right, columns, blockBytes, writer, sink);
    OffsetArray starts;
    return joinInMemory(left, right.withLineStarts(starts), columns, blockBytes, writer, sink);
  }
  if (memory < context.spilling.leastMemory) throw std::bad_alloc();
  const PartitionShape shape = partitionShape(right.rowsText().size(), right.rowCount(), memory);
  if (cross) {
    const PartitionedOutcome outcome =
        crossProductInOrder(left, right, columns.kept, shape.pieceBytes, writer, sink);
    return {outcome.status, outcome.rows};
  }
  QueryReport& report = context.report;
  report.spilledJoin = j;
  report.spillPartitions = shape.partitions;
  noteSpill(context);
  SpillFolder folder(context.spilling.folder);
  const PartitionedOutcome outcome = partitionedJoin(left, right, columns, shape, folder, writer,
                                                     sink, context.spilling.onProgress);
  if (outcome.status == QueryStatus::kSpillFailed) report.spillError = folder.error();
  return {outcome.status, outcome.rows};
}

QueryStatus foldInSteps(InOrderRows& first, std::span<const TextTable> tables, std::size_t from,
                        const std::function<void()>& beforeJoin, ByteSink& output,
                        const StepContext& context, const std::function<void()>& done,
                        std::vector<std::uint64_t>& made) {
  QueryReport& report = context.report;
  report.spillSteps = from;
  report.spilledJoin = from;
  noteSpill(context);
  SpillFolder folder(context.spilling.folder);
  const auto spillFailed = [&] {
    report.spillError = folder.error();
    return QueryStatus::kSpillFailed;
  };
  std::optional<SpilledRows> spilled;
  InOrderRows* left = &first;
  for (std::size_t j = from; j < tables.size(); ++j) {
    if (output.failed()) return QueryStatus::kOutputFailed;
    beforeJoin();
    noteJoin(report, tables, j, left->rowCount());
    if (j + 1 == tables.size()) {
      const Streamed streamed = joinInOrder(*left, tables[j], j, output, true, context);
      made.push_back(streamed.rows);
      // The last left rows read back short is no result.
      return streamed.status == QueryStatus::kDone && folder.failed() ? spillFailed()
                                                                      : streamed.status;
    }
    const std::size_t bufferBytes =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(memoryLeft() / 16, 64 << 10, 1 << 20));
    SpillSink sink(folder, bufferBytes);
    const Streamed streamed = joinInOrder(*left, tables[j], j, sink, false, context);
    made.push_back(streamed.rows);
    port::File file = sink.finish();
    if (streamed.status == QueryStatus::kOutputFailed || folder.failed()) return spillFailed();
    if (streamed.status != QueryStatus::kDone) return streamed.status;
    const JoinColumns columns(nameViews(left->names()), nameViews(tables[j].getCols()));
    std::vector<std::string> names(left->names().begin(), left->names().end());
    for (const std::size_t u : columns.kept) names.emplace_back(tables[j].getCols()[u]);
    if (left == &first) done();
    spilled.reset();  // its file goes before the next is read
    spilled.emplace(std::move(names), streamed.rows,
                    SpillReader(folder, std::move(file), bufferBytes), folder);
    left = &*spilled;
  }
  return QueryStatus::kDone;
}

}  // namespace reljoiner
