#ifndef RELJOINER_QUERY_PARTITIONED_JOIN_H_
#define RELJOINER_QUERY_PARTITIONED_JOIN_H_

// Internal to runQuery (query.h): a join whose right table does not fit in
// memory, streamed into the result block by way of temporary files (a Grace
// hash join that keeps the nested loop's row order):
//
//   1. the right rows are filed by their key's hash into P partitions, each
//      row's line as it stands in the input;
//   2. the left rows are filed the same way, each as its key cells, as far
//      as the row goes, and each row's partition noted in order;
//   3. each partition is joined in memory (a slice of its right rows at a
//      time, where even one partition is too large: a key of very many
//      rows), into a run of matches that is in left-row order, each match
//      its left row's place among the partition's (as the step from the
//      match before) and the right row's kept cells;
//   4. the left rows are read again, in order, for their cells, each with
//      its matches from its own partition's runs (its slices' in slice
//      order, so that a left row's matches stay in right-row order).
//
// Steps 2 to 4 go by halves of the left rows, split at the middle row (or
// the row the left rows offer, see InOrderRows::halfway): the order and
// each slice's run are a file per half, and where the left rows can be
// read from the middle (a table of the input, a step's rows in two files),
// the second half is merged on a thread of its own into a file of its own,
// copied behind the first half's rows once they are written, or, where the
// result is a step's rows, kept as the second of its two files. Where the
// second half can be read before the first is (a step's rows in two
// files), the halves are filed side by side too, each into files of its
// own, beside the right rows' filing.
//
// The left rows and the right rows are each read in order: the input is
// never read at random, and no row's place in it is kept. Memory holds one
// slice of one partition's right rows and its index, and a buffer per open
// temporary file.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "query/query_status.h"
#include "query/spill.h"
#include "table/join.h"
#include "table/key_hash.h"
#include "textio/byte_io.h"
#include "textio/input_text.h"
#include "textio/result_writer.h"
#include "textio/text_table.h"

namespace reljoiner {

// A join's left side as the partitioned join reads it: in row order, twice.
class InOrderRows {
 public:
  virtual ~InOrderRows() = default;
  virtual std::span<const std::string_view> names() const = 0;
  virtual std::uint64_t rowCount() const = 0;
  // Row r's first `columns` cells at least (all of them when `columns` is
  // the column count). REQUIRES: r is past the row read last since the
  // last restart().
  virtual Cells read(std::uint64_t r, std::size_t columns) = 0;
  // The same, but where the rows can say so, no further than the row goes:
  // a short row's span ends early (its missing cells are empty), so that a
  // short row of a wide table costs its own cells.
  virtual Cells readHeld(std::uint64_t r, std::size_t columns) { return read(r, columns); }
  // The next read may start again from the first row.
  virtual void restart() = 0;
  // Where the rows are kept as the result block writes them (cells joined
  // by ","), row r's text so, valid until the next read, and true; false
  // where they are not. REQUIRES: as read().
  virtual bool readJoined(std::uint64_t r, std::string_view& text) {
    (void)r;
    (void)text;
    return false;
  }
  // A second reader of the same rows that goes on from row r, to be read
  // beside this one (on another thread), or nullptr where the rows cannot
  // be read so. REQUIRES: r is the row read last.
  virtual std::unique_ptr<InOrderRows> readerFrom(std::uint64_t r) const {
    (void)r;
    return nullptr;
  }
  // A second reader of the same rows that starts at row r without the rows
  // before it being read first, or nullptr where the rows cannot be read
  // so (where they can, only from halfway()).
  virtual std::unique_ptr<InOrderRows> readerAt(std::uint64_t r) const {
    (void)r;
    return nullptr;
  }
  // The row the rows are best cut into halves at: one that readerFrom can
  // start a second reader from, where only some can.
  virtual std::uint64_t halfway() const { return rowCount() / 2; }
  // About how many bytes the rows' text takes, for sizing blocks of them;
  // 0 where that is not known.
  virtual std::uint64_t textBytes() const { return 0; }
};

// Lets the input's pages go behind an in-order pass over one of its
// tables, several megabytes at a time (see InputText::letGo), and where the
// input says so, fetches them ahead of it itself (InputText::fetchWindow);
// nothing without an input.
class PassedInput {
 public:
  // REQUIRES: `input`, where given, outlives this; `text` is the part of it
  // the pass reads, `rows` rows. Rows longer on average than a 64th of the
  // window keep the system's reading ahead: within a row the pass is not
  // told of, it would outrun the window page by page.
  PassedInput(const InputText* input, std::string_view text, std::uint64_t rows)
      : input_(input), text_(text), window_(input != nullptr ? input->fetchWindow() : 0) {
    if (window_ > 0 && (rows == 0 || text.size() / rows > window_ / 64)) window_ = 0;
  }
  // The pass has got to `at`, a row's start in the text; a pass that starts
  // again starts afresh. Next to nothing where there is nothing to do: it is
  // told every row.
  void reached(const char* at) {
    if (input_ == nullptr) return;
    const auto p = static_cast<std::size_t>(at - text_.data());
    if (started_ && p >= from_ && p < next_) return;
    advance(p);
  }

 private:
  static constexpr std::size_t kStep = 8 << 20;

  // Fetching ahead itself, the pass keeps no more behind it than ahead.
  std::size_t step() const { return window_ > 0 ? window_ : kStep; }
  void advance(std::size_t p) {
    if (!started_ || p < from_) {
      started_ = true;
      from_ = p;
      fetched_ = p;
      if (window_ > 0 && !paced_) input_->paceRange(text_);
      paced_ = window_ > 0;
    } else if (p - from_ >= step()) {
      input_->letGo(text_.substr(from_, p - from_));
      from_ = p;
    }
    // The next window is asked for halfway through the last.
    if (window_ > 0 && fetched_ < text_.size() && fetched_ < p + window_ / 2) {
      const std::size_t begin = std::max(fetched_, p);
      fetched_ = std::min(text_.size(), p + window_);
      input_->fetchAhead(text_.substr(begin, fetched_ - begin));
    }
    next_ = from_ + step();
    if (window_ > 0 && fetched_ < text_.size()) next_ = std::min(next_, fetched_ - window_ / 2);
  }

  const InputText* input_;
  std::string_view text_;
  std::size_t window_;
  bool started_ = false;
  bool paced_ = false;
  std::size_t from_ = 0;     // where the pages not let go start
  std::size_t fetched_ = 0;  // where the pages fetched ahead end
  std::size_t next_ = 0;     // where there is something to do again
};

// A table's rows in order, found by walking its text (no line starts).
class TextTableRows : public InOrderRows {
 public:
  // REQUIRES: `table` outlives this; so does `input`, where given: the
  // input whose pages are let go behind the rows read.
  explicit TextTableRows(const TextTable& table, const InputText* input = nullptr)
      : table_(table),
        reader_(table),
        input_(input),
        passed_(input, table.rowsText(), table.rowCount()) {}
  std::span<const std::string_view> names() const override { return table_.getCols(); }
  std::uint64_t rowCount() const override { return table_.rowCount(); }
  Cells read(std::uint64_t r, std::size_t columns) override;
  Cells readHeld(std::uint64_t r, std::size_t columns) override;
  // A line is kept as the result block writes it where it holds a cell for
  // every column and no comma of it is followed by a space (which the
  // cutting drops): most lines of most inputs.
  bool readJoined(std::uint64_t r, std::string_view& text) override;
  void restart() override {
    row_ = 0;
    handle_ = TextTable::kFirstHandle;
    next_ = kNotFound;
  }
  std::unique_ptr<InOrderRows> readerFrom(std::uint64_t r) const override;
  std::uint64_t textBytes() const override { return table_.rowsText().size(); }

 private:
  static constexpr std::uint64_t kNotFound = ~std::uint64_t{0};

  // Walks to row r; the line of the row at the walk's start, where it was
  // found whole, is not searched for its end again.
  void seek(std::uint64_t r) {
    if (row_ < r) {
      handle_ = next_ != kNotFound ? next_ : table_.nextHandle(handle_);
      next_ = kNotFound;
      for (++row_; row_ < r; ++row_) handle_ = table_.nextHandle(handle_);
    }
    passed_.reached(table_.rowsText().data() + handle_);
  }

  const TextTable& table_;
  TextTable::Reader reader_;
  const InputText* input_;
  std::uint64_t row_ = 0;  // the row at handle_
  std::uint64_t handle_ = TextTable::kFirstHandle;
  std::uint64_t next_ = kNotFound;  // the handle after row_'s, where found
  PassedInput passed_;
};

// How a partitioned join spends the memory it may use.
struct PartitionShape {
  std::size_t partitions = 2;             // P, a power of two
  std::size_t sliceBytes = 16 << 20;      // the most right-row text joined at once
  std::size_t bufferBytes = 256 << 10;    // each temporary file's buffer while filing
  std::size_t leftBlockBytes = 1 << 20;   // left rows probed at a time
  std::size_t pieceBytes = 1 << 20;       // result text written at a time
  std::uint64_t memory = 64 << 20;        // what the join may hold in all
  std::size_t joinBufferBytes = 1 << 20;  // each of a partition's files' while it is joined
};

// The memory a partition's right rows take in memory, per row, beside their
// text: their line starts and their share of the index.
inline constexpr std::uint64_t kJoinBytesPerRightRow = 40;

// The shape for a right table of `rightBytes` bytes of text in `rightRows`
// rows, to be joined within `memory` bytes.
PartitionShape partitionShape(std::uint64_t rightBytes, std::uint64_t rightRows,
                              std::uint64_t memory);

struct PartitionedOutcome {
  QueryStatus status;
  std::uint64_t rows;  // the rows written
};

// Streams the join of `left` and `right`, paired as `columns` says, into the
// writer, its temporary files in `folder`. kSpillFailed where a temporary
// file could not be made, written or read (the folder says why). `input`,
// where given, is the input whose pages go behind the filing of `right`.
// REQUIRES: the header is written; `columns` pairs at least one column (a
// cross product needs no index, and streams as it is).
// `progress`, where given, is told how far the join is now and then, from
// one thread at a time.
// `keepSecondHalf`, where given, takes the file of the second half's rows,
// where they were made beside the first's, and the count of the rows before
// them, in place of their copy into the writer.
// `filed` holds what a fold by steps filed ahead of this join, and what it
// files of the next one here (see FiledRows).
class RightRowsFiled;
class LeftRowsFiled;
// A join's rows filed before it starts, and the next join's left rows to
// be filed as this one merges, each where given: `right`'s and `left`'s in
// the shape's partitions, `left` only where it is complete().
struct FiledRows {
  RightRowsFiled* right = nullptr;
  LeftRowsFiled* left = nullptr;
  LeftRowsFiled* nextLeft = nullptr;
};
using SpillProgressSink = std::function<void(const SpillProgress&)>;
using KeepSecondHalf = std::function<void(port::File rows, std::uint64_t rowsBefore)>;
PartitionedOutcome partitionedJoin(
    InOrderRows& left, const TextTable& right, const JoinColumns& columns,
    const PartitionShape& shape, SpillFolder& folder, ResultWriter& writer, const ByteSink& output,
    const SpillProgressSink& progress = nullptr, const InputText* input = nullptr,
    const KeepSecondHalf& keepSecondHalf = nullptr, const FiledRows& filed = {});

// A partitioned join's right rows filed ahead of it (step 1 above), by a
// thread of their own while the joins before it run: a fold by steps then
// starts that join with its left rows' filing alone.
class RightRowsFiled {
 public:
  // Holds a buffer of `bufferBytes` for each of the partitions' files from
  // now on, until the rows are filed. REQUIRES: `right` and `folder`
  // outlive this, and so does `input`, where given (its pages go behind
  // the filing); `columns` pair `right` as the join will.
  RightRowsFiled(const TextTable& right, const JoinColumns& columns, std::size_t partitions,
                 std::size_t bufferBytes, SpillFolder& folder, const InputText* input);
  // Files every row. REQUIRES: called once.
  void file();
  std::size_t partitions() const { return partitions_; }
  // Each partition's file, in partition order (invalid ones where the
  // folder failed). REQUIRES: file() is done; called once.
  std::vector<port::File> take();

 private:
  const TextTable& right_;
  const join_detail::KeyColumns key_;
  SpillFolder& folder_;
  const InputText* input_;
  const std::size_t partitions_;
  std::vector<SpillWriter> parts_;
  std::vector<port::File> files_;  // once filed
};

// A partitioned join's left rows (step 2 above) filed by the join before it,
// in a fold by steps: the rows that join makes are the next one's left
// rows, and where it merges its halves side by side (its result then in a
// file per half), each row is filed as it is made, each half's in files of
// its own. The next join then starts with its joining.
class LeftRowsFiled {
 public:
  // REQUIRES: `folder` and the names outlive this; `columns` pair `names`,
  // the rows' (the next join's left names), as the next join will.
  LeftRowsFiled(std::span<const std::string_view> names, const JoinColumns& columns,
                std::size_t partitions, std::size_t bufferBytes, SpillFolder& folder);
  ~LeftRowsFiled();
  LeftRowsFiled(const LeftRowsFiled&) = delete;
  LeftRowsFiled& operator=(const LeftRowsFiled&) = delete;

  // Holds a buffer for each half's partitions' files and order from now on,
  // for the rows to come (not before: the join that makes them plans with
  // the memory it has); false, holding nothing, where they would take more
  // than a small share of the memory the budget has left (the merge making
  // the rows holds the rest): the next join then files its rows itself.
  bool begin();
  // Files the next row of `half` (0 or 1): its cells joined by ",", of
  // which the first `prefixBytes` are its first `prefixCells` cells (the
  // left row the row was made of). REQUIRES: begin() was called; a half's
  // rows come from one thread at a time, in order.
  void add(std::size_t half, std::string_view row, std::size_t prefixBytes,
           std::size_t prefixCells);
  // Every row is filed, both halves' (the first of `firstHalfRows` rows).
  // REQUIRES: begin() was called.
  void finish(std::uint64_t firstHalfRows);
  // Whether finish() was called, and found the first half the rows it was
  // told: the rows are all filed.
  bool complete() const { return complete_; }
  std::size_t partitions() const { return partitions_; }
  std::uint64_t split() const { return split_; }

  // The filing, taken by the next join. REQUIRES: complete(); called once.
  struct Files {
    std::vector<std::vector<port::File>> parts;  // per partition, its halves' in order
    std::vector<std::uint64_t> bytes;            // per partition
    std::vector<std::uint64_t> firstHalfRows;    // per partition
    std::array<port::File, 2> order;             // per half: a letter a row, its partition's
  };
  Files take();

 private:
  struct Half;
  const std::span<const std::string_view> names_;
  const JoinColumns columns_;
  const join_detail::KeyColumns key_;
  // The key's first column, where the key is a few columns (a wide one is
  // cut as it is read): a key past the left row's cells is cut from the
  // rest of the row alone.
  std::size_t keyFrom_ = 0;
  const std::size_t partitions_;
  const std::size_t bufferBytes_;
  SpillFolder& folder_;
  std::array<std::unique_ptr<Half>, 2> halves_;
  Files files_;  // once finished
  bool complete_ = false;
  std::uint64_t split_ = 0;
};

// Streams the cross product of `left` and `right` into the writer, reading
// both in order (the right once per left row), for tables whose rows'
// places are not kept. `kept`: the right's columns (all of them, as no name
// is shared). REQUIRES: the header is written.
PartitionedOutcome crossProductInOrder(InOrderRows& left, const TextTable& right,
                                       const std::vector<std::size_t>& kept, std::size_t pieceBytes,
                                       ResultWriter& writer, const ByteSink& output);

}  // namespace reljoiner

#endif  // RELJOINER_QUERY_PARTITIONED_JOIN_H_
