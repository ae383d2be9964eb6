// libFuzzer target: arbitrary bytes through the whole run in memory (echo,
// reader, the left-to-right joins, the result writer), with the pauses off.
//
// Besides the sanitizers it checks that the output opens with the echo and
// that the result block is what the independent model of the fold gives
// (support/join_model.h: nested loops over the definition, no code shared
// with the engine's joins); so must the fold streamed a range of T0's rows
// at a time (which the run takes for long first tables only), T0 cut in two
// (every other input with every key colliding, see table/key_hash.h);
// and, for two tables, so must the join by way of temporary files (which the
// run takes where the join does not fit in memory), in a small shape that
// the input picks: up to four partitions, slices and blocks of a few rows.
// The files cost system calls that would make the fuzzer several times
// slower on every input: one input in four (by its size) takes that path.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "query/partitioned_join.h"
#include "query/query.h"
#include "support/join_model.h"
#include "table/fold_plan.h"
#include "table/key_hash.h"
#include "table/streamed_fold.h"
#include "textio/byte_io.h"
#include "textio/echo.h"
#include "textio/input_reader.h"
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

// A table as read, cell by cell, as the model holds it.
join_model::ModelTable modelOf(const TextTable& table) {
  join_model::ModelTable model;
  for (const std::string_view name : table.getCols()) model.names.emplace_back(name);
  TextTable::Reader reader(table);
  for (std::size_t r = 0; r < table.rowCount(); ++r) {
    const auto cells = reader.read(r);
    model.rows.emplace_back(cells.begin(), cells.end());
  }
  return model;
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

  const std::string echo = echoOf(input);
  if (output.text.compare(0, echo.size(), echo) != 0) __builtin_trap();
  if (query.status != ReadStatus::kOk) {
    if (status != QueryStatus::kMalformed || output.text != echo) __builtin_trap();
    return 0;
  }
  if (status != QueryStatus::kDone) __builtin_trap();

  std::vector<join_model::ModelTable> models;
  for (const TextTable& table : query.tables) models.push_back(modelOf(table));
  const std::string expected = join_model::resultBlock(join_model::fold(models));
  if (output.text.compare(echo.size(), std::string::npos, expected) != 0) __builtin_trap();

  if (query.tables.size() < 2) return 0;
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
    SpillFolder folder(std::filesystem::temp_directory_path().string());
    // Buffers of a few KB: a write per row would make the fuzzer a tenth as
    // fast, and the tests hold the writers to buffers of a byte.
    const std::size_t pick = size / 4;
    const PartitionShape shape{
        std::size_t{1} << (pick % 3), 64 + pick % 1024, 4096, 1 + pick % 31, 1 + pick % 7, 1 << 16};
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
    joins.back().forEachResultCell(leftCells, rightReader.readAt(h),
                                   [&](std::string_view cell) { writer.cell(cell); });
    writer.endRow();
  };
  fold.run(0, size % (rows + 1), emit);
  fold.run(size % (rows + 1), rows, emit);
  writer.finish();
  if (streamed.text != expected) __builtin_trap();
  return 0;
}
