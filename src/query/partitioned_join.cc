#include "query/partitioned_join.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_mask.h"
#include "base/check.h"
#include "base/memory_budget.h"
#include "base/offsets.h"
#include "base/parallel.h"
#include "query/lines_table.h"
#include "table/key_hash.h"

namespace reljoiner {
namespace {

using join_detail::KeyColumns;

// The partition of a key's hash. The index of a partition is keyed by the
// same hash (its top bits pick a slot, its low bits are the slot's tag), so
// the partition is taken from the hash mixed again: the rows of one
// partition then spread over the index's slots as all rows would.
std::size_t partitionOf(std::size_t hash, std::size_t partitions) {
  const std::uint64_t mixed = static_cast<std::uint64_t>(hash) * 0x9e3779b97f4a7c15ULL;
  return static_cast<std::size_t>(mixed >> 40) & (partitions - 1);
}

// The narrow left side of a partition's join: a left row's key cells: every
// left column of every group, in group order; or, for a key of many
// columns, the row's own cells as far as the key's last column, as far as
// the row goes, so that a short row of a wide key is filed at the cost of
// the cells it holds (its missing ones read back empty). A row is not
// numbered: its partition's rows are filed, joined and merged in row order,
// so that its place among them names it.
struct NarrowLeft {
  std::vector<std::string_view> names;  // the key columns'
  std::vector<std::size_t> columns;     // the key columns, in the left row (not for a wide key)
  std::size_t width = 0;                // a wide key's: the left columns filed
  JoinColumns join;                     // the partition's join: narrow left, whole right

  NarrowLeft(std::span<const std::string_view> leftNames, const JoinColumns& columnsOf)
      : join(columnsOf) {
    if (join.leftGroups.size() > join_detail::KeyColumns::kManyKeys) {
      for (std::size_t g = 0; g < join.leftGroups.size(); ++g) {
        for (const auto c : join.leftGroups[g]) width = std::max<std::size_t>(width, c + 1);
      }
      names.assign(leftNames.begin(), leftNames.begin() + static_cast<std::ptrdiff_t>(width));
      return;
    }
    for (std::size_t g = 0; g < join.leftGroups.size(); ++g) {
      for (auto& c : join.leftGroups[g]) {
        columns.push_back(c);
        names.push_back(leftNames[c]);
        c = static_cast<join_detail::Groups::Column>(columns.size() - 1);
      }
    }
  }

  // Appends the left row's line (row: its cells, as far as it goes): its
  // key cells, joined so that trunc cuts them back (a comma and one space,
  // which it drops). A line of no cell (a short row of a wide key) reads
  // back as a row of empty cells, as the row's missing ones are.
  void appendRow(PodBuffer<char>& out, Cells row) const {
    std::string_view last;
    bool first = true;
    const auto put = [&](std::string_view cell) {
      if (!first) appendText(out, ", ");
      first = false;
      appendText(out, cell);
      last = cell;
    };
    if (width == 0) {
      for (const std::size_t c : columns) put(c < row.size() ? row[c] : std::string_view());
    } else {
      for (std::size_t c = 0; c < std::min(width, row.size()); ++c) put(row[c]);
    }
    // A "\r" that ends the line would be read back as part of its break.
    if (!last.empty() && last.back() == '\r') out.push_back(',');
    out.push_back('\n');
  }
};

// A run holds a line a match: how many of its half's rows in the partition
// lie between its left row and the match before's (0 for the same row
// again; the first match's counts from the half's first row), then the
// right row's kept cells, each after a comma. Read back: the next match's
// left row, as its place among its half's rows in the partition, and the
// rest of its line.
struct RunHead {
  std::uint64_t row = 0;
  std::string_view tail;
};

// Appends a match of the left row at place `row` behind one at `before`.
void appendMatchPlace(PodBuffer<char>& out, std::uint64_t row, std::uint64_t before) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, row - before).ptr;
  appendText(out, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// Reads a run's next match into `head`; false at the run's end. A line that
// is not what was written fails the folder (the run is not to be trusted).
bool nextMatch(SpillReader& run, RunHead& head, SpillFolder& folder) {
  std::string_view line;
  if (!run.nextLine(line)) return false;
  std::uint64_t step = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), step);
  head.tail = line.substr(static_cast<std::size_t>(end - line.data()));
  head.row += step;
  if (error == std::errc() && head.row >= step && (head.tail.empty() || head.tail.front() == ',')) {
    return true;
  }
  folder.fail(0);
  return false;
}

// Where each left row was filed, for the merge: a letter a row, 'a' plus its
// partition or kUnfiled (a row that can agree with nothing), in lines of
// kOrderLine letters. The merge walks it beside the left rows, and takes
// each row's matches from its own partition's runs: every match of a row
// is in its partition, so no run need be weighed against the others.
constexpr char kUnfiled = '-';
constexpr std::size_t kOrderLine = 4096;

// Files rows [begin, end) of one side by their key's partition into
// `parts`: rowAt(r, hash) reads row r and hashes its key (false: a row that
// can agree with nothing), put(buffer, r) writes it, and noted(r, filed, p)
// is told where each row went.
template <typename RowAt, typename Put, typename Noted>
void fileInto(std::vector<SpillWriter>& parts, const SpillFolder& folder, std::uint64_t begin,
              std::uint64_t end, RowAt&& rowAt, Put&& put, Noted&& noted) {
  for (std::uint64_t r = begin; r < end; ++r) {
    std::size_t hash = 0;
    const bool filed = rowAt(r, hash);
    const std::size_t p = filed ? partitionOf(hash, parts.size()) : 0;
    noted(r, filed, p);
    if (filed) {
      SpillWriter& part = parts[p];
      put(part.buffer(), r);
      part.flushIfFull();
    }
    if ((r & 0xfff) == 0 && folder.failed()) break;
  }
}

// Files each row of `right` as its line stands, by `key`; reached(r) is
// told of every row before it is read, and the input's pages go behind.
template <typename Reached>
void fileRightInto(const TextTable& right, const KeyColumns& key, std::vector<SpillWriter>& parts,
                   const SpillFolder& folder, const InputText* input, Reached&& reached) {
  std::vector<std::string_view> cells(std::max<std::size_t>(key.width(), 1));
  std::uint64_t h = TextTable::kFirstHandle;
  std::uint64_t next = h;
  std::string_view line;
  PassedInput passed(input, right.rowsText(), right.rowCount());
  const auto rowAt = [&](std::uint64_t r, std::size_t& hash) {
    reached(r);
    h = next;
    line = right.lineAt(h, &next);
    passed.reached(line.data());
    // The key's cells as far as the row goes: a short row of a wide key
    // costs its own cells.
    const Cells held(cells.data(), right.cutInto(h, cells, key.width()));
    // A row whose same-named cells differ agrees with no row.
    if (!key.selfConsistent(held)) return false;
    hash = key.hash(held);
    return true;
  };
  const auto put = [&](PodBuffer<char>& out, std::uint64_t) { appendLine(out, line); };
  fileInto(parts, folder, 0, right.rowCount(), rowAt, put, [](std::uint64_t, bool, std::size_t) {});
}

// The steps of one partitioned join (see the header), each a member.
class PartitionedJoin {
 public:
  PartitionedJoin(InOrderRows& left, const TextTable& right, const JoinColumns& columns,
                  const PartitionShape& shape, SpillFolder& folder,
                  const SpillProgressSink& progress, const InputText* input,
                  const KeepSecondHalf& keepSecondHalf, const FiledRows& filed)
      : progress_(progress),
        keepSecondHalf_(keepSecondHalf),
        input_(input),
        left_(left),
        right_(right),
        columns_(columns),
        shape_(shape),
        folder_(folder),
        rightKey_(columns.rightGroups),
        leftKey_(columns.leftGroups),
        narrow_(left.names(), columns),
        filed_(filed),
        leftFiled_(filed.left != nullptr && filed.left->complete()),
        split_(leftFiled_ ? filed.left->split() : splitRow(left)),
        firstHalfRows_(shape.partitions, 0) {}

  // Steps 1 and 2, on two threads where two can be had; the left rows'
  // halves on a thread each where the second can be read first.
  // Either side's rows may be filed already.
  bool fileRows() {
    if (leftFiled_) takeFiledLeft();
    std::unique_ptr<InOrderRows> second = leftFiled_ ? nullptr : left_.readerAt(split_);
    const auto fileLeftRows = [&] {
      if (leftFiled_) return;
      if (second) {
        fileLeftByHalves(*second);
      } else {
        fileLeft();
      }
    };
    if (filed_.right != nullptr) {
      rightFiles_ = filed_.right->take();
      fileLeftRows();
    } else if (leftFiled_) {
      fileRight();
    } else {
      inParallel([&] { fileRight(); }, fileLeftRows);
    }
    return !folder_.failed();
  }
  // Tells how far the join is, where anyone asked.
  void tell(SpillProgress::Step step, std::uint64_t done, std::uint64_t total) const {
    if (progress_) progress_({step, done, total});
  }
  // Step 3: two partitions at a time where two threads can be had.
  bool joinPartitions() {
    const std::size_t partitions = shape_.partitions;
    std::array<std::vector<std::vector<port::File>>, 2> runsOf;
    for (auto& half : runsOf) half.resize(partitions);
    std::atomic<std::size_t> joined{0};
    const auto work = [&](std::size_t first, std::size_t step) {
      JoinBuffers buffers;
      for (std::size_t p = first; p < partitions && !folder_.failed(); p += step) {
        // The first thread tells, for both.
        if (first == 0) tell(SpillProgress::Step::kJoining, joined.load(), partitions);
        joinPartition(p, runsOf[0][p], runsOf[1][p], buffers);
        ++joined;
      }
    };
    if (!tryInParallel([&] { work(0, 2); }, [&] { work(1, 2); })) work(0, 1);
    runsOf_ = std::move(runsOf);
    return !folder_.failed();
  }
  // Step 4: the second half on a thread of its own where the left rows can
  // be read from the middle, into a file then copied behind the first's.
  PartitionedOutcome merge(ResultWriter& writer, const ByteSink& output);
  // Merges one half's rows, [firstRow, endRow) of `left`, into `text`,
  // emit(text) writing out a piece whenever it is full and at the end
  // (false where its output failed); reached(r) is told the row it has got
  // to now and then.
  // `next`, where given, files each row made as the next join's.
  template <typename Reached, typename Emit>
  PartitionedOutcome mergeHalf(std::size_t half, InOrderRows& left, std::uint64_t firstRow,
                               std::uint64_t endRow, std::size_t runBuffer, Reached&& reached,
                               PodBuffer<char>& text, Emit&& emit, LeftRowsFiled* next = nullptr);
  // Both halves at once where a second thread can be had (false: none
  // could, and nothing was merged), the second into a file, then copied
  // to the output with toOutput(block) behind the first's rows.
  template <typename ToOutput>
  bool mergeSideBySide(std::size_t runBuffer, ToOutput&& toOutput, PartitionedOutcome& firstMade,
                       PartitionedOutcome& secondMade);

 private:
  // The row the left rows' halves meet at (see merge).
  // Where the left rows offer, but for a half of less than a quarter of
  // them (a second thread would have little to do).
  static std::uint64_t splitRow(const InOrderRows& left) {
    const std::uint64_t rows = left.rowCount();
    const std::uint64_t offered = left.halfway();
    return offered >= rows / 4 && offered <= rows - rows / 4 ? offered : rows / 2;
  }
  // Files rows [begin, end) of one side by their key's partition, through
  // a buffer of `bufferBytes` a partition: rowAt(r, hash) reads row r and
  // hashes its key (false: a row that can agree with nothing), put(buffer,
  // r) writes it. Where `order` is given (the left rows), it is told where
  // each row went (see kOrderLine), the halves split_ divides each in a
  // file of its own, and each partition's rows of the first half are
  // counted (rows of one half only touch that half's).
  template <typename RowAt, typename Put>
  std::vector<SpillWriter> file(std::uint64_t begin, std::uint64_t end, std::size_t bufferBytes,
                                RowAt&& rowAt, Put&& put,
                                std::array<SpillWriter, 2>* order = nullptr) {
    std::vector<SpillWriter> parts;
    for (std::size_t p = 0; p < shape_.partitions; ++p) parts.emplace_back(folder_, bufferBytes);
    const auto noted = [&](std::uint64_t r, bool filed, std::size_t p) {
      if (order == nullptr) return;
      SpillWriter& half = (*order)[r < split_ ? 0 : 1];
      half.buffer().push_back(filed ? static_cast<char>('a' + p) : kUnfiled);
      if ((r + 1) % kOrderLine == 0 || r + 1 == split_ || r + 1 == end) {
        half.buffer().push_back('\n');
        half.flushIfFull();
      }
      if (filed && r < split_) ++firstHalfRows_[p];
    };
    fileInto(parts, folder_, begin, end, rowAt, put, noted);
    return parts;
  }

  // Each right row as its line stands.
  void fileRight() {
    std::vector<SpillWriter> parts;
    for (std::size_t p = 0; p < shape_.partitions; ++p) {
      parts.emplace_back(folder_, shape_.bufferBytes);
    }
    fileRightInto(right_, rightKey_, parts, folder_, input_, [&](std::uint64_t r) {
      if ((r & kTellEvery) == 0) tell(SpillProgress::Step::kFiling, r, right_.rowCount());
    });
    for (SpillWriter& part : parts) rightFiles_.push_back(part.finish());
  }

  // Rows [begin, end) of `rows`, each as its key cells;
  // where `findsSecondHalf`, the reader of the second half is taken as the
  // filing passes split_.
  std::vector<SpillWriter> fileLeftRows(InOrderRows& rows, std::uint64_t begin, std::uint64_t end,
                                        std::size_t bufferBytes, std::array<SpillWriter, 2>& order,
                                        bool findsSecondHalf) {
    Cells row;
    const auto rowAt = [&](std::uint64_t r, std::size_t& hash) {
      row = rows.readHeld(r, leftKey_.width());
      if (findsSecondHalf && r == split_) secondHalf_ = rows.readerFrom(r);
      if (!leftKey_.selfConsistent(row)) return false;
      hash = leftKey_.hash(row);
      return true;
    };
    const auto put = [&](PodBuffer<char>& out, std::uint64_t) { narrow_.appendRow(out, row); };
    return file(begin, end, bufferBytes, rowAt, put, &order);
  }
  // Takes a filing's partitions as the next of each partition's left files.
  void keepLeftFiles(std::vector<SpillWriter>& parts) {
    leftFiles_.resize(parts.size());
    leftBytes_.resize(parts.size(), 0);
    for (std::size_t p = 0; p < parts.size(); ++p) {
      leftBytes_[p] += parts[p].bytes();
      // A half's partition that holds no row is no file to read.
      port::File made = parts[p].finish();
      if (parts[p].bytes() > 0 || !made.valid()) leftFiles_[p].push_back(std::move(made));
    }
  }
  void fileLeft() {
    std::array<SpillWriter, 2> order{SpillWriter(folder_, shape_.bufferBytes),
                                     SpillWriter(folder_, shape_.bufferBytes)};
    std::vector<SpillWriter> parts =
        fileLeftRows(left_, 0, left_.rowCount(), shape_.bufferBytes, order, true);
    keepLeftFiles(parts);
    for (std::size_t half = 0; half < 2; ++half) order_[half] = order[half].finish();
  }
  // The left rows as the join before filed them.
  void takeFiledLeft() {
    LeftRowsFiled::Files files = filed_.left->take();
    leftFiles_ = std::move(files.parts);
    leftBytes_ = std::move(files.bytes);
    firstHalfRows_ = std::move(files.firstHalfRows);
    order_ = std::move(files.order);
  }
  // The same, the halves side by side, the second read by `second`: each
  // half's rows in partitions of their own (half the buffer each, for the
  // memory the filing holds), a partition's first half read before its
  // second.
  void fileLeftByHalves(InOrderRows& second) {
    std::array<SpillWriter, 2> order{SpillWriter(folder_, shape_.bufferBytes),
                                     SpillWriter(folder_, shape_.bufferBytes)};
    std::array<std::vector<SpillWriter>, 2> parts;
    const std::size_t bufferBytes = std::max<std::size_t>(shape_.bufferBytes / 2, 4 << 10);
    inParallel([&] { parts[0] = fileLeftRows(left_, 0, split_, bufferBytes, order, false); },
               [&] {
                 parts[1] =
                     fileLeftRows(second, split_, left_.rowCount(), bufferBytes, order, false);
               });
    for (auto& half : parts) keepLeftFiles(half);
    for (std::size_t half = 0; half < 2; ++half) order_[half] = order[half].finish();
  }

  // Joins partition p, a slice of its right rows at a time, into runs.
  // What a thread joins its partitions in, one after another: under a
  // limit the heap gives freed blocks back to the system, which then maps,
  // zeroes and unmaps them again for every partition.
  struct JoinBuffers {
    PodBuffer<char> slice;
    PodBuffer<char> block;
    LinesTable sliceRows;
    LinesTable blockRows;
  };
  void joinPartition(std::size_t p, std::vector<port::File>& firstRuns,
                     std::vector<port::File>& secondRuns, JoinBuffers& buffers) {
    if (leftBytes_[p] == 0) return;  // no left row to find matches for
    SpillReader rightRows(folder_, std::move(rightFiles_[p]), shape_.joinBufferBytes);
    // The left rows are probed a block at a time: the next one is read
    // meanwhile. Their files (one, or a half's each) are read in order.
    std::vector<SpillReader> leftFiles;
    leftFiles.reserve(leftFiles_[p].size());
    for (port::File& file : leftFiles_[p]) {
      leftFiles.emplace_back(folder_, std::move(file), shape_.joinBufferBytes,
                             shape_.joinBufferBytes);
    }
    PodBuffer<char>& slice = buffers.slice;
    PodBuffer<char>& block = buffers.block;
    for (bool first = true; rightRows.nextLines(shape_.sliceBytes, slice); first = false) {
      if (!first) {
        for (SpillReader& leftRows : leftFiles) leftRows.rewind();
      }
      buffers.sliceRows.read(right_.getCols(), slice);
      const NaturalJoin<TextTable> join(narrow_.join, buffers.sliceRows.table, IndexThreads::kOne);
      // The slice's matches of either half of the left rows, in a run each.
      std::array<SpillWriter, 2> halves{SpillWriter(folder_, shape_.joinBufferBytes),
                                        SpillWriter(folder_, shape_.joinBufferBytes)};
      // The partition's rows come in row order, the first half's first: a
      // row's place among them tells its half, and its place in the half.
      std::uint64_t blockFirst = 0;               // the block's first row's place
      std::array<std::uint64_t, 2> before{0, 0};  // each run's last match's place
      for (SpillReader& leftRows : leftFiles) {
        while (leftRows.nextLines(shape_.leftBlockBytes, block) && !folder_.failed()) {
          buffers.blockRows.read(narrow_.names, block);
          const TextTable& blockTable = buffers.blockRows.table;
          join.forEachMatch(blockTable, 0, blockTable.rowCount(),
                            [&](std::size_t l, Cells, std::uint64_t h, auto& rightReader) {
                              std::uint64_t place = blockFirst + l;
                              const std::size_t half = place < firstHalfRows_[p] ? 0 : 1;
                              if (half == 1) place -= firstHalfRows_[p];
                              SpillWriter& run = halves[half];
                              const Cells rightCells = rightReader.readAt(h);
                              PodBuffer<char>& out = run.buffer();
                              appendMatchPlace(out, place, before[half]);
                              before[half] = place;
                              for (const std::size_t k : columns_.kept) {
                                out.push_back(',');
                                appendText(out, rightCells[k]);
                              }
                              out.push_back('\n');
                              run.flushIfFull();
                            });
          blockFirst += blockTable.rowCount();
        }
      }
      firstRuns.push_back(halves[0].finish());
      secondRuns.push_back(halves[1].finish());
      if (folder_.failed()) return;
    }
  }

  // Progress is told once per this many rows (plus one) at most.
  static constexpr std::uint64_t kTellEvery = (1 << 16) - 1;

  const SpillProgressSink& progress_;
  const KeepSecondHalf& keepSecondHalf_;
  const InputText* input_;
  InOrderRows& left_;
  const TextTable& right_;
  const JoinColumns& columns_;
  const PartitionShape& shape_;
  SpillFolder& folder_;
  const KeyColumns rightKey_;
  const KeyColumns leftKey_;
  const NarrowLeft narrow_;
  std::vector<port::File> rightFiles_;              // per partition
  std::vector<std::vector<port::File>> leftFiles_;  // per partition, in row order
  std::vector<std::uint64_t> leftBytes_;
  const FiledRows filed_;
  const bool leftFiled_;  // the left rows are filed already
  // The left rows' halves: before split_ and from it on (see merge).
  const std::uint64_t split_;
  std::vector<std::uint64_t> firstHalfRows_;  // per partition, the first half's rows filed
  // Each half's: where each left row was filed (see kOrderLine), and per
  // partition, a run per slice.
  std::array<port::File, 2> order_;
  std::array<std::vector<std::vector<port::File>>, 2> runsOf_;
  // The left rows read on from split_, where they can be (see merge).
  std::unique_ptr<InOrderRows> secondHalf_;
};

PartitionedOutcome PartitionedJoin::merge(ResultWriter& writer, const ByteSink& output) {
  const PartitionedOutcome failed{QueryStatus::kSpillFailed, 0};
  std::size_t runCount = 0;
  for (const auto& half : runsOf_) {
    for (const auto& runs : half) runCount += runs.size();
  }
  // Every run of both halves is read at once, and both orders: a quarter
  // of the memory for their buffers.
  const auto runBuffer = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(shape_.memory / (4 * (runCount + 2)), 1 << 12, 1 << 20));
  const std::uint64_t rows = left_.rowCount();
  const auto toOutput = [&](PodBuffer<char>& text) {
    writer.rows(std::string_view(text.data(), text.size()));
    text.resizeForOverwrite(0);
    return !output.failed();
  };
  left_.restart();
  // Where the halves were filed side by side, the second is read afresh.
  if (secondHalf_ == nullptr) secondHalf_ = left_.readerAt(split_);
  PartitionedOutcome firstMade = failed;
  PartitionedOutcome secondMade = failed;
  if (secondHalf_ == nullptr || !mergeSideBySide(runBuffer, toOutput, firstMade, secondMade)) {
    // One half after the other, on this thread.
    const auto reached = [&](std::uint64_t r) { tell(SpillProgress::Step::kMerging, r, rows); };
    PodBuffer<char> text;
    firstMade = mergeHalf(0, left_, 0, split_, runBuffer, reached, text, toOutput);
    if (firstMade.status == QueryStatus::kDone) {
      secondMade = mergeHalf(1, left_, split_, rows, runBuffer, reached, text, toOutput);
    }
  }
  if (firstMade.status != QueryStatus::kDone) return firstMade;
  if (secondMade.status != QueryStatus::kDone) return secondMade;
  writer.finish();
  const std::uint64_t made = firstMade.rows + secondMade.rows;
  return {output.failed() ? QueryStatus::kOutputFailed : QueryStatus::kDone, made};
}

template <typename ToOutput>
bool PartitionedJoin::mergeSideBySide(std::size_t runBuffer, ToOutput&& toOutput,
                                      PartitionedOutcome& firstMade,
                                      PartitionedOutcome& secondMade) {
  const std::uint64_t rows = left_.rowCount();
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> secondReached{split_};
  // The second half's rows are made in its file's own buffer, which writes
  // them out a piece at a time.
  SpillWriter second(folder_, shape_.pieceBytes);
  // Where the halves are a step's two files, the next join's left rows,
  // each is filed for that join as it is made.
  LeftRowsFiled* const next =
      keepSecondHalf_ && filed_.nextLeft != nullptr && filed_.nextLeft->begin() ? filed_.nextLeft
                                                                                : nullptr;
  const auto stopping = [&](auto&& work) {
    try {
      work();
    } catch (...) {
      stop = true;
      throw;
    }
  };
  const bool both = tryInParallel(
      [&] {
        stopping([&] {
          // This thread tells, for both halves.
          const auto reached = [&](std::uint64_t r) {
            tell(SpillProgress::Step::kMerging, r + (secondReached.load() - split_), rows);
          };
          PodBuffer<char> text;
          firstMade = mergeHalf(
              0, left_, 0, split_, runBuffer, reached, text,
              [&](PodBuffer<char>& t) { return !stop.load() && toOutput(t); }, next);
          if (firstMade.status != QueryStatus::kDone) stop = true;
        });
      },
      [&] {
        stopping([&] {
          secondMade = mergeHalf(
              1, *secondHalf_, split_, rows, runBuffer,
              [&](std::uint64_t r) { secondReached.store(r); }, second.buffer(),
              [&](PodBuffer<char>&) {
                second.flushIfFull();
                return !stop.load() && !folder_.failed();
              },
              next);
          if (secondMade.status != QueryStatus::kDone) stop = true;
        });
      });
  if (!both) return false;
  if (firstMade.status != QueryStatus::kDone || secondMade.status != QueryStatus::kDone) {
    return true;
  }
  if (keepSecondHalf_) {
    port::File made = second.finish();
    if (!made.valid()) {
      secondMade = {QueryStatus::kSpillFailed, 0};
    } else {
      keepSecondHalf_(std::move(made), firstMade.rows);
      if (next != nullptr) next->finish(firstMade.rows);
    }
    return true;
  }
  // Behind the first half's rows, as they were written, a piece read
  // ahead while the one before goes out.
  SpillReader back(folder_, second.finish(), shape_.pieceBytes, shape_.pieceBytes);
  PodBuffer<char> block;
  while (back.nextLines(shape_.pieceBytes, block)) {
    if (!toOutput(block)) {
      secondMade = {QueryStatus::kOutputFailed, secondMade.rows};
      return true;
    }
  }
  if (folder_.failed()) secondMade = {QueryStatus::kSpillFailed, 0};
  return true;
}

template <typename Reached, typename Emit>
PartitionedOutcome PartitionedJoin::mergeHalf(std::size_t half, InOrderRows& left,
                                              std::uint64_t firstRow, std::uint64_t endRow,
                                              std::size_t runBuffer, Reached&& reached,
                                              PodBuffer<char>& text, Emit&& emit,
                                              LeftRowsFiled* next) {
  const PartitionedOutcome failed{QueryStatus::kSpillFailed, 0};
  // A partition's runs, its slices' in right-row order, each with its next
  // match (a left row's matches in a partition come slice by slice).
  struct Run {
    explicit Run(SpillReader runRead) : reader(std::move(runRead)) {}
    SpillReader reader;
    RunHead next;
    bool more = false;
  };
  std::vector<std::vector<Run>> runsOf(runsOf_[half].size());
  for (std::size_t p = 0; p < runsOf.size(); ++p) {
    runsOf[p].reserve(runsOf_[half][p].size());
    for (port::File& file : runsOf_[half][p]) {
      Run& run = runsOf[p].emplace_back(SpillReader(folder_, std::move(file), runBuffer));
      run.more = nextMatch(run.reader, run.next, folder_);
    }
  }
  SpillReader order(folder_, std::move(order_[half]), runBuffer);
  const std::size_t leftColumns = left.names().size();
  // Each partition's rows of this half met so far: a row's place among them.
  std::vector<std::uint64_t> placed(runsOf.size(), 0);
  PodBuffer<char> joined;  // a left row's cells, joined here
  std::uint64_t made = 0;
  std::uint64_t row = firstRow;
  std::string_view letters;
  while (order.nextLine(letters)) {
    for (const char letter : letters) {
      const std::uint64_t r = row++;
      if (letter == kUnfiled) continue;
      const auto p = static_cast<std::size_t>(static_cast<unsigned char>(letter) - 'a');
      // An order that is not what was written fails the folder.
      if (r >= endRow || p >= runsOf.size()) {
        folder_.fail(0);
        return failed;
      }
      const std::uint64_t place = placed[p]++;
      std::string_view prefix;  // the left row's cells, joined
      bool read = false;
      for (Run& run : runsOf[p]) {
        for (; run.more && run.next.row == place;
             run.more = nextMatch(run.reader, run.next, folder_)) {
          if (!read) {
            // Rows kept joined already (a fold's step read back) are copied
            // as they are, not cut and joined again.
            if (!left.readJoined(r, prefix)) {
              joined.resizeForOverwrite(0);
              RowText cells(joined);
              for (const std::string_view cell : left.read(r, leftColumns)) cells.cell(cell);
              joined.resizeForOverwrite(joined.size() - 1);  // the comma after the last cell
              prefix = std::string_view(joined.data(), joined.size());
            }
            read = true;
          }
          const std::size_t start = text.size();
          appendText(text, prefix);
          appendText(text, run.next.tail);
          if (next != nullptr) {
            next->add(half, std::string_view(text.data() + start, text.size() - start),
                      prefix.size(), leftColumns);
          }
          text.push_back('\n');
          if ((++made & kTellEvery) == 0) reached(r);
          // Written a piece at a time, however many rows a left row meets.
          if (text.size() >= shape_.pieceBytes) {
            if (folder_.failed()) return failed;
            if (!emit(text)) return {QueryStatus::kOutputFailed, made};
          }
        }
        // A run holds the rows filed in its partition, in order: a match
        // behind the row is not what was written.
        if (run.more && run.next.row < place) {
          folder_.fail(0);
          return failed;
        }
      }
    }
  }
  // Every row's place told, and every match taken.
  bool taken = row == endRow;
  for (const auto& runs : runsOf) {
    for (const Run& run : runs) taken = taken && !run.more;
  }
  if (!taken) folder_.fail(0);
  if (folder_.failed()) return failed;
  if (!emit(text)) return {QueryStatus::kOutputFailed, made};
  return {QueryStatus::kDone, made};
}

}  // namespace

std::unique_ptr<InOrderRows> TextTableRows::readerFrom(std::uint64_t r) const {
  auto reader = std::make_unique<TextTableRows>(table_, input_);
  reader->row_ = r;
  reader->handle_ = handle_;
  return reader;
}

Cells TextTableRows::read(std::uint64_t r, std::size_t columns) {
  seek(r);
  return reader_.readAt(handle_, columns);
}

Cells TextTableRows::readHeld(std::uint64_t r, std::size_t columns) {
  seek(r);
  return reader_.readHeldAt(handle_, columns);
}

bool TextTableRows::readJoined(std::uint64_t r, std::string_view& text) {
  seek(r);
  const std::string_view line = table_.lineAt(handle_, &next_);
  std::size_t commas = 0;
  bool asWritten = true;
  forEachByteOf<','>(line, 0, [&](std::size_t comma) {
    ++commas;
    asWritten = comma + 1 == line.size() || line[comma + 1] != ' ';
    return asWritten;
  });
  if (!asWritten || commas + 1 != table_.colNum()) return false;
  text = line;
  return true;
}

PartitionShape partitionShape(std::uint64_t rightBytes, std::uint64_t rightRows,
                              std::uint64_t memory) {
  constexpr std::uint64_t kMostPartitions = 64;
  constexpr std::uint64_t kLeastBuffer = 4 << 10;
  const auto part = [&](std::uint64_t divisor, std::uint64_t least, std::uint64_t most) {
    return static_cast<std::size_t>(std::clamp(memory / divisor, least, most));
  };
  PartitionShape shape;
  shape.memory = memory;
  // A quarter of the memory for a slice of right rows and its index on each
  // of two threads; the rest for the files' buffers, the left rows being
  // probed and the result's text.
  const std::uint64_t sliceMemory = std::max<std::uint64_t>(memory / 4, 16 << 10);
  const std::uint64_t cost = rightBytes + rightRows * kJoinBytesPerRightRow;
  const std::uint64_t wanted = std::max<std::uint64_t>(2, (cost + sliceMemory - 1) / sliceMemory);
  // No more partitions than can have a buffer of a few KB each, half of the
  // memory for all: past that, partitions are joined a slice at a time.
  const std::uint64_t most =
      std::clamp<std::uint64_t>(memory / (2 * 2 * kLeastBuffer * 5 / 4), 1, kMostPartitions);
  shape.partitions =
      static_cast<std::size_t>(std::bit_floor(std::min(std::bit_ceil(wanted), most)));
  // A slice's text, so that the text and its rows' bookkeeping fit.
  const std::uint64_t rowBytes =
      rightRows > 0 ? std::max<std::uint64_t>(rightBytes / rightRows, 1) : 64;
  shape.sliceBytes = static_cast<std::size_t>(
      std::max<std::uint64_t>(sliceMemory * rowBytes / (rowBytes + kJoinBytesPerRightRow), 1024));
  // Both sides are filed at once: 2P buffers, a quarter of the memory in
  // all (nothing else of size is held meanwhile, and past the cache each
  // buffer written is a wait for the disk).
  shape.bufferBytes = part(8 * shape.partitions, kLeastBuffer, 1 << 20);
  // A partition is joined with four files open on each of two threads
  // (the left rows' with a second buffer, read ahead), which can have far
  // larger buffers than the filing's 2P: fewer, larger requests where the
  // files go past the cache.
  shape.joinBufferBytes = part(64, kLeastBuffer, 1 << 20);
  // Left rows are probed in blocks that stay in the core's cache from
  // their read to their probe: past a few hundred KB each block's line
  // starts, then its probe, fetch it from memory again.
  shape.leftBlockBytes = part(32, 4 << 10, 256 << 10);
  shape.pieceBytes = part(16, 4 << 10, 1 << 20);
  return shape;
}

PartitionedOutcome partitionedJoin(InOrderRows& left, const TextTable& right,
                                   const JoinColumns& columns, const PartitionShape& shape,
                                   SpillFolder& folder, ResultWriter& writer,
                                   const ByteSink& output, const SpillProgressSink& progress,
                                   const InputText* input, const KeepSecondHalf& keepSecondHalf,
                                   const FiledRows& filed) {
  RELJOINER_DCHECK(filed.right == nullptr || filed.right->partitions() == shape.partitions);
  RELJOINER_DCHECK(filed.left == nullptr || !filed.left->complete() ||
                   filed.left->partitions() == shape.partitions);
  PartitionedJoin join(left, right, columns, shape, folder, progress, input, keepSecondHalf, filed);
  PartitionedOutcome outcome{QueryStatus::kSpillFailed, 0};
  if (join.fileRows() && join.joinPartitions()) outcome = join.merge(writer, output);
  join.tell(SpillProgress::Step::kDone, 1, 1);
  return outcome;
}

RightRowsFiled::RightRowsFiled(const TextTable& right, const JoinColumns& columns,
                               std::size_t partitions, std::size_t bufferBytes, SpillFolder& folder,
                               const InputText* input)
    : right_(right),
      key_(columns.rightGroups),
      folder_(folder),
      input_(input),
      partitions_(partitions) {
  for (std::size_t p = 0; p < partitions; ++p) parts_.emplace_back(folder_, bufferBytes);
}

void RightRowsFiled::file() {
  fileRightInto(right_, key_, parts_, folder_, input_, [](std::uint64_t) {});
  // The buffers go now: the joins before this one need the memory more.
  for (SpillWriter& part : parts_) files_.push_back(part.finish());
  parts_.clear();
}

std::vector<port::File> RightRowsFiled::take() { return std::move(files_); }

// One half's filing of the next join's left rows.
struct LeftRowsFiled::Half {
  Half(std::span<const std::string_view> names, const JoinColumns& columns, std::size_t partitions,
       std::size_t bufferBytes, SpillFolder& folder)
      : narrow(names, columns), order(folder, bufferBytes), rows(partitions, 0) {
    for (std::size_t p = 0; p < partitions; ++p) parts.emplace_back(folder, bufferBytes);
  }
  const NarrowLeft narrow;
  std::vector<SpillWriter> parts;
  SpillWriter order;                // where each row went (see kOrderLine)
  std::vector<std::uint64_t> rows;  // per partition, the rows filed
  std::uint64_t added = 0;
  std::vector<std::string_view> cells;
};

LeftRowsFiled::LeftRowsFiled(std::span<const std::string_view> names, const JoinColumns& columns,
                             std::size_t partitions, std::size_t bufferBytes, SpillFolder& folder)
    : names_(names),
      columns_(columns),
      key_(columns.leftGroups),
      partitions_(partitions),
      bufferBytes_(bufferBytes),
      folder_(folder) {
  if (columns.leftGroups.size() > KeyColumns::kManyKeys) return;
  keyFrom_ = static_cast<std::size_t>(-1);
  for (std::size_t g = 0; g < columns.leftGroups.size(); ++g) {
    for (const auto c : columns.leftGroups[g]) keyFrom_ = std::min<std::size_t>(keyFrom_, c);
  }
}

LeftRowsFiled::~LeftRowsFiled() = default;

bool LeftRowsFiled::begin() {
  // Each file's buffer, and the room a writer keeps past it.
  const std::uint64_t need = 2 * (partitions_ + 1) * std::uint64_t{bufferBytes_} * 5 / 4;
  const std::uint64_t limit = MemoryBudget::limit();
  const std::uint64_t charged = MemoryBudget::charged();
  if (limit != MemoryBudget::kUnlimited && (charged > limit || need > (limit - charged) / 4)) {
    return false;
  }
  for (auto& half : halves_) {
    half = std::make_unique<Half>(names_, columns_, partitions_, bufferBytes_, folder_);
  }
  return true;
}

void LeftRowsFiled::add(std::size_t half, std::string_view row, std::size_t prefixBytes,
                        std::size_t prefixCells) {
  Half& h = *halves_[half];
  // The row's cells as far as the key goes, as a step's rows are read back;
  // where the key lies past the left row's cells, those are left empty and
  // the rest alone is cut.
  const std::size_t width = std::max<std::size_t>(key_.width(), 1);
  h.cells.clear();
  std::size_t at = 0;
  if (keyFrom_ >= prefixCells && prefixBytes < row.size()) {
    h.cells.resize(prefixCells);
    at = prefixBytes + 1;
  }
  cutJoinedCells(row, at, width, h.cells);
  const Cells cells(h.cells);
  char letter = kUnfiled;
  if (key_.selfConsistent(cells)) {
    const std::size_t p = partitionOf(key_.hash(cells), partitions_);
    SpillWriter& part = h.parts[p];
    h.narrow.appendRow(part.buffer(), cells);
    part.flushIfFull();
    ++h.rows[p];
    letter = static_cast<char>('a' + p);
  }
  h.order.buffer().push_back(letter);
  if (++h.added % kOrderLine == 0) {
    h.order.buffer().push_back('\n');
    h.order.flushIfFull();
  }
}

void LeftRowsFiled::finish(std::uint64_t firstHalfRows) {
  // A first half of other rows than the step made is not what was filed.
  complete_ = halves_[0]->added == firstHalfRows;
  split_ = firstHalfRows;
  // The files are finished, and their buffers go, at once: the next join
  // plans with the memory left.
  Files& files = files_;
  files.parts.resize(partitions_);
  files.bytes.assign(partitions_, 0);
  files.firstHalfRows = halves_[0]->rows;
  for (std::size_t h = 0; h < 2; ++h) {
    Half& half = *halves_[h];
    if (half.added % kOrderLine != 0) half.order.buffer().push_back('\n');
    for (std::size_t p = 0; p < partitions_; ++p) {
      const std::uint64_t bytes = half.parts[p].bytes();
      files.bytes[p] += bytes;
      // A half's partition that holds no row is no file to read.
      port::File made = half.parts[p].finish();
      if (bytes > 0 || !made.valid()) files.parts[p].push_back(std::move(made));
    }
    files.order[h] = half.order.finish();
  }
  halves_ = {};
}

LeftRowsFiled::Files LeftRowsFiled::take() { return std::move(files_); }

PartitionedOutcome crossProductInOrder(InOrderRows& left, const TextTable& right,
                                       const std::vector<std::size_t>& kept, std::size_t pieceBytes,
                                       ResultWriter& writer, const ByteSink& output) {
  TextTable::Reader rightReader(right);
  PodBuffer<char> text;
  std::uint64_t made = 0;
  for (std::uint64_t r = 0; r < left.rowCount(); ++r) {
    const Cells leftCells = left.read(r, left.names().size());
    std::uint64_t h = TextTable::kFirstHandle;
    for (std::uint64_t s = 0; s < right.rowCount(); ++s, h = right.nextHandle(h)) {
      RowText row(text);
      for (const std::string_view cell : leftCells) row.cell(cell);
      const Cells rightCells = rightReader.readAt(h);
      for (const std::size_t k : kept) row.cell(rightCells[k]);
      row.endRow();
      ++made;
      if (text.size() >= pieceBytes) {
        writer.rows(std::string_view(text.data(), text.size()));
        text.resizeForOverwrite(0);
        if (output.failed()) return {QueryStatus::kOutputFailed, made};
      }
    }
  }
  writer.rows(std::string_view(text.data(), text.size()));
  writer.finish();
  return {output.failed() ? QueryStatus::kOutputFailed : QueryStatus::kDone, made};
}

}  // namespace reljoiner
