// libFuzzer target: arbitrary bytes through the whole run in memory (echo,
// reader, the left-to-right joins, the result writer), with the pauses off.
//
// Besides the sanitizers it checks that the output opens with the echo and
// that the result block is what the independent model of the fold gives
// (support/join_model.h: nested loops over the definition, no code shared
// with the engine's joins); so must the fold streamed a range of T0's rows
// at a time (which the run takes for long first tables only), T0 cut in two.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "query/query.h"
#include "support/join_model.h"
#include "table/fold_plan.h"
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
