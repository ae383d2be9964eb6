#include "query/join_steps.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_mask.h"
#include "base/check.h"
#include "base/memory_budget.h"
#include "base/offsets.h"
#include "base/parallel.h"
#include "query/lines_table.h"
#include "query/spill.h"
#include "table/fold.h"
#include "table/fold_plan.h"
#include "table/join.h"
#include "table/key_hash.h"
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
  void write(std::string_view bytes) override { writer_.append(bytes); }
  bool failed() const override { return folder_.failed(); }
  // The file, rewound for reading; an invalid one where writing failed.
  port::File finish() { return writer_.finish(); }
  // Takes the last of the rows, made in a file of their own: the rows
  // written here are the `rowsBefore` before them.
  void keepRest(port::File rest, std::uint64_t rowsBefore) {
    rest_ = std::move(rest);
    rowsBefore_ = rowsBefore;
  }
  // The file keepRest took (an invalid one where none), and the rows
  // before it.
  port::File takeRest() { return std::move(rest_); }
  std::uint64_t rowsBeforeRest() const { return rowsBefore_; }

 private:
  SpillFolder& folder_;
  SpillWriter writer_;
  port::File rest_;
  std::uint64_t rowsBefore_ = 0;
};

// The rows a SpillSink wrote, read back: a line a row, its cells joined by
// "," (no input cell holds a comma, so every comma splits), in one file or
// two (the rows from `restFrom` on in the second). A file that does not
// hold what was written fails the folder.
class SpilledRows : public InOrderRows {
 public:
  // REQUIRES: `folder` and the names outlive the rows. `bytes`: what the
  // files hold, where known.
  SpilledRows(std::span<const std::string_view> names, std::uint64_t rows, SpillReader reader,
              SpillFolder& folder, std::optional<SpillReader> rest = std::nullopt,
              std::uint64_t restFrom = 0, std::uint64_t bytes = 0)
      : views_(names),
        rows_(rows),
        bytes_(bytes),
        reader_(std::move(reader)),
        rest_(std::move(rest)),
        restFrom_(rest_ ? restFrom : rows),
        folder_(&folder) {}
  std::span<const std::string_view> names() const override { return views_; }
  std::uint64_t rowCount() const override { return rows_; }
  bool readJoined(std::uint64_t r, std::string_view& text) override {
    text = lineOf(r);
    // Every cell written, and no more: as many commas as between them.
    std::size_t commas = 0;
    forEachByteOf<','>(text, 0, [&](std::size_t) { return ++commas < views_.size(); });
    if (commas + 1 != views_.size()) folder_->fail(0);
    return true;
  }
  Cells read(std::uint64_t r, std::size_t columns) override {
    const std::string_view line = lineOf(r);
    // Cut no further than asked: a join's filing reads its key alone.
    const std::size_t wanted = std::min(std::max<std::size_t>(columns, 1), views_.size());
    // Room for all of them at once: grown a cell at a time, a row of very
    // many cells would leave copies of half its size behind.
    cells_.reserve(wanted);
    cells_.clear();
    const std::size_t at = cutJoinedCells(line, 0, wanted, cells_);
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
    if (rest_) rest_->rewind();
    next_ = 0;
  }
  // The second file's first row: a reader of its own of that file (opened
  // again) can read from there beside this one, before or after this one
  // has got there.
  std::uint64_t halfway() const override { return rest_ ? restFrom_ : rows_ / 2; }
  std::uint64_t textBytes() const override { return bytes_; }
  std::unique_ptr<InOrderRows> readerFrom(std::uint64_t r) const override {
    if (next_ != r + 1) return nullptr;
    return readerAt(r);
  }
  std::unique_ptr<InOrderRows> readerAt(std::uint64_t r) const override {
    if (!rest_ || r != restFrom_) return nullptr;
    std::optional<SpillReader> again = rest_->again();
    if (!again) return nullptr;
    // All its rows in the one file, from row r on.
    auto rows = std::make_unique<SpilledRows>(views_, rows_, std::move(*again), *folder_,
                                              std::nullopt, 0, bytes_);
    rows->next_ = r;
    return rows;
  }

 private:
  std::string_view lineOf(std::uint64_t r) {
    std::string_view line;
    for (; next_ <= r; ++next_) {
      SpillReader& reader = next_ < restFrom_ ? reader_ : *rest_;
      if (!reader.nextLine(line)) {
        folder_->fail(0);
        line = {};
      }
    }
    return line;
  }

  std::span<const std::string_view> views_;
  std::uint64_t rows_;
  std::uint64_t bytes_;
  SpillReader reader_;
  std::optional<SpillReader> rest_;
  std::uint64_t restFrom_;  // the first row in rest_ (rows_ where there is none)
  SpillFolder* folder_;
  std::uint64_t next_ = 0;  // the row the reader reads next
  std::vector<std::string_view> cells_;
};

// A join whose right table's index fits in memory: the left rows are read
// `blockBytes` of lines at a time, and each block is probed and streamed
// as a last join is, on two threads (stream_join.h), in pieces of as many
// bytes.
Streamed joinInMemory(InOrderRows& left, const stream_join::Join& join, std::size_t blockBytes,
                      ResultWriter& writer, const ByteSink& sink) {
  const std::span<const std::string_view> names = left.names();
  PodBuffer<char> block;
  // Whether every line of the block is its row's cells joined by "," as
  // the result writes them.
  bool asWritten = true;
  LinesTable rows;  // each block's, in the room of the last's
  std::uint64_t made = 0;
  const auto joinBlock = [&] {
    rows.read(names, block);
    const TextTable& table = rows.table;
    const auto matchesOf = [&](std::size_t, std::size_t begin, std::size_t end, auto&& emit) {
      if (!asWritten) {
        join.forEachMatch(table, begin, end, emit);
        return;
      }
      // The probe cuts no more of a left row than its key, and the row's
      // line goes out whole, as the one cell before the right row's.
      join.forEachMatch(
          table, begin, end,
          [&](std::size_t l, Cells, std::uint64_t h, auto& rightReader) {
            const std::string_view line = table.lineAt(table.handle(l));
            emit(l, Cells(&line, 1), h, rightReader);
          },
          stream_join::Join::Emits::kHandlesOnly);
    };
    const Streamed streamed =
        stream_join::streamLastJoin(join, table.rowCount(), matchesOf, writer, sink, blockBytes);
    made += streamed.rows;
    block.resizeForOverwrite(0);
    asWritten = true;
    return streamed.status == QueryStatus::kDone;
  };
  std::string_view joined;
  for (std::uint64_t r = 0; r < left.rowCount(); ++r) {
    // Rows kept joined already (a fold's step read back, most input lines)
    // go into the block as they are, not cut and joined again.
    if (left.readJoined(r, joined)) {
      asWritten = appendJoinedLine(block, joined) && asWritten;
    } else {
      appendCellsLine(block, left.read(r, names.size()));
      asWritten = false;
    }
    if (block.size() >= blockBytes && !joinBlock()) return {QueryStatus::kOutputFailed, made};
  }
  if (!block.empty() && !joinBlock()) return {QueryStatus::kOutputFailed, made};
  writer.finish();
  return {sink.failed() ? QueryStatus::kOutputFailed : QueryStatus::kDone, made};
}

// What a row of a level of a group's fold takes (see JoinGroup): its
// parent, its table's handle, the few earlier tables' it keeps, a jump.
constexpr std::uint64_t kGroupLevelBytesPerRow = 96;
// What a right table's line starts take a row, at most, where the input
// was read without them.
constexpr std::uint64_t kLineStartBytesPerRow = 8;
// What a group holds per join, whatever its rows: the join and its index,
// its table, its share of the plan and of each block's fold (456 bytes
// measured in a group of 13,156 joins of one-row tables).
constexpr std::uint64_t kGroupBytesPerJoin = 512;
// The most left rows a group's fold takes at a time.
constexpr std::size_t kGroupBlockRows = 1024;
// The name of a group's block's first column, the row's number in the
// block: no column can bear it (a comma ends a name).
constexpr std::string_view kRowName = ",";

// Consecutive joins of a fold by steps that go as one step: a block of left
// rows at a time is folded through them all in memory (table/fold.h) and
// its rows written whole. A step's rows gain the columns of every table
// joined, so steps of one join each would write the rows of a fold of many
// small tables again for every table: quadratic in the tables. A group
// holds the indexes of all its joins at once (made once, for every block),
// so its right tables must fit in memory together; and each of them meets
// a left row at most once (no key of its repeats), so that a block's levels
// hold no more rows than the block. The block folded holds only the left
// columns that a right table of the group names (the others cannot pair),
// after the row's number: a left row is cut once, however many joins read
// its keys.
class JoinGroup {
 public:
  // The joins from j on, up to (not with) the last one, that go together,
  // in blocks of at most `blockBytes`; fewer than two where they do not.
  // `leftBytes`: about what the left rows' text takes (0: not known).
  JoinGroup(std::span<const std::string_view> leftNames, std::span<const TextTable> tables,
            std::size_t j, std::uint64_t leftRows, std::uint64_t leftBytes, std::size_t blockBytes,
            bool mapped) {
    const std::uint64_t room = memoryLeft() / 2;
    // Where the right tables crowd the room, smaller blocks leave more of
    // it to them: each group writes its rows again, so where a group would
    // be short, fewer and longer groups cost less than large blocks. Each
    // block costs every join of the group its turn, so a group long enough
    // keeps its blocks large.
    std::size_t end = j;
    // A block of wide rows is full of bytes long before it has its rows,
    // and each join's level holds a row per row of the block: a block holds
    // no more rows than its bytes take on average, so that the levels are
    // reckoned at what they hold. (Reckoned at a block's rows, the star of
    // 20,000 tables over 100 rows of 40-100 KB went in groups of 100 joins
    // under 24 MB, each writing its rows again.)
    const std::uint64_t rowBytes =
        leftRows > 0 ? std::max<std::uint64_t>(leftBytes / leftRows, 1) : 1;
    for (int shrink = 0; shrink < kBlockShrinks && end < j + kEnoughJoins; ++shrink) {
      const std::size_t bytes = std::max(blockBytes >> (2 * shrink), kLeastBlockBytes);
      std::size_t rows = std::max(kGroupBlockRows >> (2 * shrink), kLeastBlockRows);
      if (leftBytes > 0) {
        rows = static_cast<std::size_t>(std::clamp<std::uint64_t>(bytes / rowBytes, 1, rows));
      }
      const std::size_t fits =
          groupEnd(tables, j, room, bytes, std::min<std::uint64_t>(leftRows, rows), mapped);
      if (fits <= end) continue;
      end = fits;
      blockBytes_ = bytes;
      blockRows_ = rows;
    }
    if (end < j + 2) return;
    const std::span<const TextTable> rights = tables.subspan(j, end - j);
    NameChains named;
    for (const TextTable& right : rights) {
      for (const std::string_view name : right.getCols()) named.add(name);
    }
    narrowNames_.push_back(kRowName);
    std::vector<std::size_t> found;
    for (std::size_t c = 0; c < leftNames.size(); ++c) {
      found.clear();
      if (!named.columnsOf(leftNames[c], found)) continue;
      narrow_.push_back(c);
      narrowNames_.push_back(leftNames[c]);
    }
    // A table of no rows stands for the blocks while the joins are made,
    // which read no left rows.
    tables_.emplace_back(narrowNames_, std::string_view(), OffsetView(), 0);
    // An input read without its rows' bookkeeping has its right tables'
    // line starts found here, for the group's life.
    lineStarts_.reserve(rights.size());
    for (const TextTable& right : rights) {
      if (right.hasLineStarts()) {
        tables_.push_back(right);
      } else {
        tables_.push_back(right.withLineStarts(lineStarts_.emplace_back()));
      }
    }
    const FoldPlan<TextTable> plan(tables_);
    for (std::size_t k = 1; k < tables_.size() && plan.pairs(k); ++k) {
      NaturalJoin<TextTable> join = plan.foldingJoin(k);
      if (!join.meetsAtMostOne()) break;
      joins_.push_back(std::move(join));
    }
    // The tables the joins were made with stay where they are.
    tables_.resize(joins_.size() + 1);
  }

  // How many joins go together.
  std::size_t size() const { return joins_.size() >= 2 ? joins_.size() : 0; }
  std::span<const NaturalJoin<TextTable>> joins() const { return joins_; }

  // Takes a left row into the block.
  void add(Cells cells) {
    fields_.resize(narrow_.size() + 1);
    number_ = std::to_string(rows_++);
    fields_[0] = number_;
    for (std::size_t k = 0; k < narrow_.size(); ++k) fields_[k + 1] = cells[narrow_[k]];
    appendCellsLine(block_, fields_);
    starts_.push_back(whole_.size());
    RowText row(whole_);
    for (const std::string_view cell : cells) row.cell(cell);
  }
  bool blockFull() const {
    return rows_ >= blockRows_ || block_.size() + whole_.size() >= blockBytes_;
  }
  bool blockEmpty() const { return rows_ == 0; }

  // Folds the block through the joins and writes the rows made, the left
  // row's cells then the joins' kept ones; adds each join's rows to
  // made[k], and empties the block. REQUIRES: size() > 0.
  void fold(ResultWriter& writer, std::span<std::uint64_t> made) {
    const LinesTable block(narrowNames_, block_);
    tables_[0] = block.table;
    Fold<TextTable> fold(tables_);
    for (std::size_t k = 0; k < joins_.size(); ++k) {
      fold.joinNext(joins_[k]);
      made[k] += fold.rowCount();
    }
    starts_.push_back(whole_.size());
    PodBuffer<char> text;
    RowText row(text);
    Fold<TextTable>::Reader reader(fold);
    for (std::size_t r = 0; r < fold.rowCount(); ++r) {
      const Cells cells = reader.read(r);
      std::size_t left = 0;
      std::from_chars(cells[0].data(), cells[0].data() + cells[0].size(), left);
      // The left row as it was taken, its last comma left out.
      const std::size_t from = starts_[left];
      const std::size_t to = starts_[left + 1];
      if (to > from) row.cell(std::string_view(whole_.data() + from, to - from - 1));
      for (const std::string_view cell : cells.subspan(narrowNames_.size())) row.cell(cell);
      row.endRow();
      if (text.size() >= kPieceBytes) {
        writer.rows(std::string_view(text.data(), text.size()));
        text.resizeForOverwrite(0);
      }
    }
    writer.rows(std::string_view(text.data(), text.size()));
    block_.resizeForOverwrite(0);
    whole_.resizeForOverwrite(0);
    starts_.clear();
    rows_ = 0;
  }

 private:
  static constexpr std::size_t kPieceBytes = 1 << 16;
  // What a block is held in at once: its narrow lines, its rows whole, the
  // rows made from it.
  static constexpr std::uint64_t kBlockCopies = 3;
  static constexpr int kBlockShrinks = 4;
  static constexpr std::size_t kEnoughJoins = 64;
  static constexpr std::size_t kLeastBlockBytes = 16 << 10;
  static constexpr std::size_t kLeastBlockRows = 16;

  // The end of the joins from j on, up to (not with) the last one, whose
  // right tables and levels of `levelRows` fit in `room` beside blocks of
  // `bytes`.
  static std::size_t groupEnd(std::span<const TextTable> tables, std::size_t j, std::uint64_t room,
                              std::size_t bytes, std::uint64_t levelRows, bool mapped) {
    std::uint64_t need = kBlockCopies * bytes;
    std::size_t end = j;
    for (; end + 1 < tables.size(); ++end) {
      const TextTable& right = tables[end];
      need += right.rowCount() * kIndexBytesPerRow + (mapped ? randomlyReadBytes(right) : 0) +
              (right.hasLineStarts() ? 0 : right.rowCount() * kLineStartBytesPerRow) +
              levelRows * kGroupLevelBytesPerRow + kGroupBytesPerJoin;
      if (need > room) break;
    }
    return end;
  }

  std::vector<std::size_t> narrow_;  // the left columns the block holds
  std::vector<std::string_view> narrowNames_;
  std::vector<OffsetArray> lineStarts_;  // of right tables read without them
  std::vector<TextTable> tables_;        // a block's rows, then the right tables
  std::vector<NaturalJoin<TextTable>> joins_;
  // The block: its rows' numbers and narrow cells, as lines; its rows whole,
  // each cell followed by a comma, and where each starts.
  PodBuffer<char> block_;
  PodBuffer<char> whole_;
  std::vector<std::size_t> starts_;
  std::size_t rows_ = 0;
  std::size_t blockBytes_ = 0;
  std::size_t blockRows_ = 0;
  std::string number_;
  std::vector<std::string_view> fields_;
};

// Streams the left rows through a group's joins into `sink`, a block at a
// time.
Streamed foldInGroup(InOrderRows& left, JoinGroup& group, ByteSink& sink,
                     std::span<std::uint64_t> made) {
  ResultWriter writer(sink);
  const std::size_t columns = left.names().size();
  for (std::uint64_t r = 0; r < left.rowCount(); ++r) {
    group.add(left.read(r, columns));
    if (group.blockFull()) {
      group.fold(writer, made);
      if (sink.failed()) return {QueryStatus::kOutputFailed, made.back()};
    }
  }
  if (!group.blockEmpty()) group.fold(writer, made);
  writer.finish();
  return {sink.failed() ? QueryStatus::kOutputFailed : QueryStatus::kDone, made.back()};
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

// Whether join k of the plan will go by way of the disk: keyed, and its
// index does not fit now.
bool goesByDisk(const FoldPlan<TextTable>& plan, std::size_t k, const StepContext& context) {
  const TextTable& right = plan.tables()[k];
  return !joinsFitInMemory(std::span(&right, 1), context.mapped) &&
         !JoinColumns(nameViews(plan.names().first(plan.columnsUpTo(k))),
                      nameViews(right.getCols()))
              .leftGroups.empty();
}

// A join's rows filed ahead of it by the fold (see FiledRows).
struct FiledAhead {
  std::unique_ptr<RightRowsFiled> right;
  std::unique_ptr<LeftRowsFiled> left;
  FiledRows rows() const { return {right.get(), left.get(), nullptr}; }
};

// Join k's rows to be filed ahead, where k will go by way of the disk on a
// key of a few columns, in
// the partitions its join would take now: its right rows beside join k - 1,
// each partition's file through half the buffer that join's filing would
// give it (they are held beside join k - 1 from its start), and its left
// rows by join k - 1's merge, where that join goes by way of the disk too
// (the filing holds its buffers from that merge on). None where k will not.
FiledAhead fileAhead(const FoldPlan<TextTable>& plan, std::size_t k, SpillFolder& folder,
                     const StepContext& context) {
  FiledAhead ahead;
  if (!goesByDisk(plan, k, context)) return ahead;
  const TextTable& right = plan.tables()[k];
  const std::span<const std::string_view> names = plan.names().first(plan.columnsUpTo(k));
  const JoinColumns columns(nameViews(names), nameViews(right.getCols()));
  // A key of very many columns is filed in its join's turn: filed ahead, it
  // would hold copies of its columns beside the join before.
  if (columns.leftGroups.size() > join_detail::KeyColumns::kManyKeys) return ahead;
  const PartitionShape shape =
      partitionShape(right.rowsText().size(), right.rowCount(), memoryLeft());
  const std::size_t bufferBytes = std::max<std::size_t>(shape.bufferBytes / 2, 4 << 10);
  ahead.right = std::make_unique<RightRowsFiled>(right, columns, shape.partitions, bufferBytes,
                                                 folder, context.input);
  if (goesByDisk(plan, k - 1, context)) {
    ahead.left =
        std::make_unique<LeftRowsFiled>(names, columns, shape.partitions, bufferBytes, folder);
  }
  return ahead;
}

}  // namespace

bool joinsFitInMemory(std::span<const TextTable> rights, bool mapped, std::uint64_t beside) {
  const std::uint64_t limit = MemoryBudget::limit();
  if (limit == MemoryBudget::kUnlimited) return true;
  std::uint64_t need = beside;
  for (const TextTable& right : rights) {
    need += right.rowCount() * kIndexBytesPerRow + (mapped ? randomlyReadBytes(right) : 0);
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
                     bool header, const StepContext& context, const BeforeRows& beforeRows,
                     const KeepSecondHalf& keepSecondHalf, const FiledRows& filed) {
  const JoinColumns columns(nameViews(left.names()), nameViews(right.getCols()));
  ResultWriter writer(sink);
  const auto begin = [&](std::uint64_t rightKeys) {
    beforeRows(rightKeys);
    if (!header) return;
    std::vector<std::string_view> kept;
    for (const std::size_t u : columns.kept) kept.push_back(right.getCols()[u]);
    writer.header(left.names(), kept);
  };
  const bool cross = columns.leftGroups.empty();
  const std::uint64_t memory = memoryLeft();
  // In memory: the index, a block of left rows and its line starts, a piece
  // of text on each of two threads; and the line starts of a table read in
  // order only, which finds its rows' places again.
  const auto blockBytes =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(memory / 8, 16 << 10, 1 << 20));
  const std::uint64_t lineStartBytes =
      right.hasLineStarts() ? 0 : right.rowCount() * kLineStartBytesPerRow;
  const std::uint64_t beside = 5 * std::uint64_t{blockBytes} + lineStartBytes;
  if (!cross && joinsFitInMemory(std::span(&right, 1), context.mapped, beside)) {
    OffsetArray starts;
    const TextTable found = right.hasLineStarts() ? right : right.withLineStarts(starts);
    const stream_join::Join join(columns, found);
    begin(join.rightKeys());
    return joinInMemory(left, join, blockBytes, writer, sink);
  }
  begin(0);
  if (memory < context.spilling.leastMemory) throw std::bad_alloc();
  if (cross) {
    const PartitionShape shape = partitionShape(right.rowsText().size(), right.rowCount(), memory);
    const PartitionedOutcome outcome =
        crossProductInOrder(left, right, columns.kept, shape.pieceBytes, writer, sink);
    return {outcome.status, outcome.rows};
  }
  // The folder's blocks first: the shape takes what they leave.
  SpillFolder folder(context.spilling.folder, context.spilling.uncachedFiles);
  PartitionShape shape = partitionShape(right.rowsText().size(), right.rowCount(), memoryLeft());
  // Rows filed ahead keep the partitions they were filed in.
  if (filed.right != nullptr) shape.partitions = filed.right->partitions();
  if (filed.left != nullptr && filed.left->complete()) shape.partitions = filed.left->partitions();
  QueryReport& report = context.report;
  report.spilledJoin = j;
  report.spillPartitions = shape.partitions;
  noteSpill(context);
  const PartitionedOutcome outcome =
      partitionedJoin(left, right, columns, shape, folder, writer, sink,
                      context.spilling.onProgress, context.input, keepSecondHalf, filed);
  if (outcome.status == QueryStatus::kSpillFailed) report.spillError = folder.error();
  return {outcome.status, outcome.rows};
}

QueryStatus foldInSteps(InOrderRows& first, const FoldPlan<TextTable>& plan, std::size_t from,
                        const BeforeJoin& beforeJoin, ByteSink& output, const StepContext& context,
                        const std::function<void()>& done, std::vector<std::uint64_t>& made) {
  const std::span<const TextTable> tables = plan.tables();
  QueryReport& report = context.report;
  report.spillSteps = from;
  report.spilledJoin = from;
  noteSpill(context);
  SpillFolder folder(context.spilling.folder, context.spilling.uncachedFiles);
  const auto spillFailed = [&] {
    report.spillError = folder.error();
    return QueryStatus::kSpillFailed;
  };
  std::optional<SpilledRows> spilled;
  FiledAhead filed;  // join j's rows, where filed ahead
  InOrderRows* left = &first;
  for (std::size_t j = from; j < tables.size(); ++j) {
    if (output.failed()) return QueryStatus::kOutputFailed;
    noteJoin(report, tables, j, left->rowCount());
    const std::uint64_t leftRows = left->rowCount();
    const BeforeRows pause = [&](std::uint64_t keys) { beforeJoin(j, leftRows, keys); };
    if (j + 1 == tables.size()) {
      const Streamed streamed =
          joinInOrder(*left, tables[j], j, output, true, context, pause, nullptr, filed.rows());
      made.push_back(streamed.rows);
      // The last left rows read back short is no result.
      return streamed.status == QueryStatus::kDone && folder.failed() ? spillFailed()
                                                                      : streamed.status;
    }
    const std::size_t bufferBytes =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(memoryLeft() / 16, 64 << 10, 1 << 20));
    const auto blockBytes =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(memoryLeft() / 8, 16 << 10, 1 << 20));
    SpillSink sink(folder, bufferBytes);
    // The columns the step's rows gain, which its names in the plan must be.
    std::size_t columns = left->names().size();
    const std::size_t firstMade = made.size();
    JoinGroup group(left->names(), tables, j, left->rowCount(), left->textBytes(), blockBytes,
                    context.mapped);
    Streamed streamed;
    if (group.size() > 0) {
      // The group's joins are all made before their pauses and rows.
      for (std::size_t k = 0; k < group.size(); ++k) {
        noteJoin(report, tables, j + k, leftRows);
        beforeJoin(j + k, leftRows, group.joins()[k].rightKeys());
        columns += group.joins()[k].keptNames().size();
      }
      report.stepsTogether += group.size();
      made.resize(firstMade + group.size(), 0);
      filed = {};
      streamed = foldInGroup(*left, group, sink, std::span(made).subspan(firstMade, group.size()));
      j += group.size() - 1;
    } else {
      // A step's second half, made beside the first, stays in a file of
      // its own: the next step reads the two one after the other, or side
      // by side.
      // The next join's right rows are filed meanwhile, where it will need
      // them filed.
      FiledAhead next = fileAhead(plan, j + 1, folder, context);
      FiledRows rows = filed.rows();
      rows.nextLeft = next.left.get();
      inParallel(
          [&] {
            streamed = joinInOrder(
                *left, tables[j], j, sink, false, context, pause,
                [&](port::File rest, std::uint64_t rowsBefore) {
                  sink.keepRest(std::move(rest), rowsBefore);
                },
                rows);
          },
          [&] {
            if (next.right) next.right->file();
          });
      filed = std::move(next);
      made.push_back(streamed.rows);
      columns += JoinColumns(nameViews(left->names()), nameViews(tables[j].getCols())).kept.size();
    }
    RELJOINER_DCHECK_EQ(columns, plan.columnsUpTo(j + 1));
    ++report.stepsWritten;
    port::File file = sink.finish();
    port::File rest = sink.takeRest();
    std::uint64_t bytes = 0;
    for (const port::File* written : {&file, &rest}) {
      port::FileInfo info;
      if (written->valid() && written->info(info)) bytes += info.size;
    }
    if (streamed.status == QueryStatus::kOutputFailed || folder.failed()) return spillFailed();
    if (streamed.status != QueryStatus::kDone) return streamed.status;
    if (left == &first) done();
    spilled.reset();  // its files go before the next are read
    std::optional<SpillReader> restRows;
    if (rest.valid()) restRows.emplace(folder, std::move(rest), bufferBytes);
    spilled.emplace(plan.names().first(plan.columnsUpTo(j + 1)), streamed.rows,
                    SpillReader(folder, std::move(file), bufferBytes), folder, std::move(restRows),
                    sink.rowsBeforeRest(), bytes);
    left = &*spilled;
  }
  return QueryStatus::kDone;
}

}  // namespace reljoiner
