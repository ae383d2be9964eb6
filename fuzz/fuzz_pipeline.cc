// libFuzzer target: arbitrary bytes through the whole run in memory (echo,
// reader, the left-to-right joins, the result writer), with the pauses off.
//
// Besides the sanitizers it checks that the whole output, echo and result
// block, is what the independent models give (support/text_model.h reads
// the text and echoes it by the format's rules, support/join_model.h folds
// the joins by nested loops over the definition; neither shares code with
// the program); so must the fold streamed a range of T0's rows
// at a time (which the run takes for long first tables only), T0 cut in two
// (every other input with every key colliding, see table/key_hash.h);
// and, for two tables, so must the join by way of temporary files (which the
// run takes where the join does not fit in memory), in a small shape that
// the input picks: up to four partitions, slices and blocks of a few rows.
// The files cost system calls that would make the fuzzer several times
// slower on every input: one input in four (by its size) takes that path,
// and the same inputs run whole under a budget too small for most joins'
// indexes, their joins partitioned or their folds a join at a time by way
// of temporary files: the output must be the unlimited run's.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory_budget.h"
#include "base/out_of_memory.h"
#include "query/partitioned_join.h"
#include "query/query.h"
#include "support/join_model.h"
#include "support/text_model.h"
#include "table/fold_plan.h"
#include "table/key_hash.h"
#include "table/streamed_fold.h"
#include "textio/byte_io.h"
#include "textio/input_reader.h"
#include "textio/input_text.h"
#include "textio/result_writer.h"

namespace {

using namespace reljoiner;

// An upper bound on the result's cells, so that no input can make the fuzzer
// build a cross product that exhausts its memory.
constexpr double kMaxCells = 200000;

bool smallEnough(const std::vector<TextTable>& tables) {
  double rows = 1;
  double cols = 0;
  for (const TextTable& t : tables) {
    rows *= static_cast<double>(t.rowCount() == 0 ? 1 : t.rowCount());
    cols += static_cast<double>(t.colNum());
    if (rows * cols > kMaxCells) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Every other input (by its size) with every key of one hash, so that
  // keys that differ are compared, not only told apart by their hashes.
  static const join_detail::HashSecret drawn = join_detail::processSecret();
  join_detail::setSecretForTesting(size % 2 == 1 ? join_detail::kEveryKeyCollides : drawn);

  const QueryTables query = readQuery(input);
  if (query.status == ReadStatus::kOk && !smallEnough(query.tables)) return 0;

  // Read in small pieces, as from a pipe: the input is whole before anything
  // is cut into lines.
  StringSource source(input, 7);
  StringSink console;
  StringSink output;
  const QueryStatus status = runQuery(source, output, console, [] {});

  // The whole output against the text model (support/text_model.h: the
  // reader and the echo from the format's rules, no code of the program's),
  // so that a fault in the reader or the echo cannot hide in the
  // expectation too.
  const text_model::Input read = text_model::read(input);
  if (read.malformed != (query.status != ReadStatus::kOk)) __builtin_trap();
  if (status != (read.malformed ? QueryStatus::kMalformed : QueryStatus::kDone)) __builtin_trap();
  if (output.text != text_model::output(input)) __builtin_trap();
  if (read.malformed) return 0;
  const std::string expected = join_model::resultBlock(join_model::fold(read.tables));

  if (query.tables.size() < 2) return 0;
  if (size % 4 == 0) {
    StringSource again(input);
    const InputText text = InputText::read(again);
    StringSink limitedOutput;
    StringSink limitedConsole;
    QueryReport report;
    // Every other such input with its temporary files past the cache, as
    // under a memory cgroup.
    const Spilling spilling{.folder = std::filesystem::temp_directory_path().string(),
                            .uncachedFiles = size % 8 == 0};
    MemoryBudget::settleThread();
    const std::uint64_t before = MemoryBudget::limit();
    // From too little for any index to enough for a small one.
    MemoryBudget::setLimit(MemoryBudget::charged() + (std::uint64_t{96} << 10) +
                           size * 64 % (1 << 20));
    QueryStatus limited = QueryStatus::kDone;
    const bool ranOut = ranOutOfMemory([&] {
      limited = runQuery(
          text, limitedOutput, limitedConsole, [] {}, report, spilling);
    });
    MemoryBudget::setLimit(before);
    // The output of a large cross product is held here, in memory, and
    // can run out; what was written is then a prefix.
    if (!ranOut && (limited != QueryStatus::kDone || limitedOutput.text != output.text)) {
      __builtin_trap();
    }
    if (ranOut && output.text.compare(0, limitedOutput.text.size(), limitedOutput.text) != 0) {
      __builtin_trap();
    }
  }
  if (query.tables.size() == 2 && size % 4 == 0) {
    std::vector<TextTable> inOrder;
    for (const TextTable& t : query.tables) inOrder.push_back(t.inOrderOnly());
    const JoinColumns columns(nameViews(inOrder[0].getCols()), nameViews(inOrder[1].getCols()));
    StringSink spilled;
    ResultWriter spilledWriter(spilled);
    std::vector<std::string_view> kept;
    for (const std::size_t u : columns.kept) kept.push_back(inOrder[1].getCols()[u]);
    spilledWriter.header(inOrder[0].getCols(), kept);
    TextTableRows left(inOrder[0]);
    // Buffers of a few KB: a write per row would make the fuzzer a tenth as
    // fast, and the tests hold the writers to buffers of a byte.
    const std::size_t pick = size / 4;
    SpillFolder folder(std::filesystem::temp_directory_path().string(), pick % 2 == 0);
    const PartitionShape shape{std::size_t{1} << (pick % 3),
                               64 + pick % 1024,
                               4096,
                               1 + pick % 31,
                               1 + pick % 7,
                               1 << 16,
                               4096};
    const PartitionedOutcome outcome =
        columns.leftGroups.empty()
            ? crossProductInOrder(left, inOrder[1], columns.kept, shape.pieceBytes, spilledWriter,
                                  spilled)
            : partitionedJoin(left, inOrder[1], columns, shape, folder, spilledWriter, spilled);
    if (outcome.status != QueryStatus::kDone || spilled.text != expected) __builtin_trap();
  }
  const FoldPlan<TextTable> plan(query.tables);
  std::vector<NaturalJoin<TextTable>> joins;
  for (std::size_t j = 1; j < query.tables.size(); ++j) joins.push_back(plan.streamingJoin(j));
  StringSink streamed;
  ResultWriter writer(streamed);
  writer.header(plan.names().first(plan.columnsUpTo(joins.size())), joins.back().keptNames());
  StreamedFold<TextTable> fold(plan, joins);
  const std::size_t rows = query.tables[0].rowCount();
  const auto emit = [&](std::size_t, Cells leftCells, std::uint64_t h, auto& rightReader) {
    joins.back().forEachResultCell(leftCells, rightReader, h,
                                   [&](std::string_view cell) { writer.cell(cell); });
    writer.endRow();
  };
  fold.run(0, size % (rows + 1), emit);
  fold.run(size % (rows + 1), rows, emit);
  writer.finish();
  if (streamed.text != expected) __builtin_trap();
  return 0;
}
