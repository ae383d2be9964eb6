#include "query/query.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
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
#include "query/join_steps.h"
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

// Bytes charged to the budget while it lives: memory the run needs that no
// block of its own holds.
class HeldBytes {
 public:
  explicit HeldBytes(std::uint64_t bytes) : bytes_(static_cast<std::size_t>(bytes)) {
    MemoryBudget::charge(bytes_);
  }
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  ~HeldBytes() { MemoryBudget::release(bytes_); }

 private:
  std::size_t bytes_;
};

// The fold of the tables, begun beside the echo: for a streamed fold, its
// plan and the joins made so far (joins[j - 1] for join j); for the others,
// the fold of the whole.
struct FoldWork {
  void reset() {
    joins.clear();
    plan.reset();
    whole.reset();
    partitioned = false;
    steps = false;
  }

  std::optional<FoldPlan<TextTable>> plan;
  std::vector<Join> joins;
  std::optional<Rows> whole;
  // A two-table query whose join does not fit in memory: partitioned on
  // disk (plan holds its columns).
  bool partitioned = false;
  // A fold that does not fit in memory: a join at a time, each result but
  // the last by way of a temporary file (join_steps.h; plan holds its
  // columns).
  bool steps = false;
};

// Whether a join of these tables fits in memory (see joinsFitInMemory).
bool joinFitsInMemory(const TextTable& left, const TextTable& right, bool mapped) {
  // Tables too large for their rows' bookkeeping are read in order only.
  if (!left.hasLineStarts() || !right.hasLineStarts()) return false;
  return joinsFitInMemory(std::span(&right, 1), mapped);
}

// What a row of a fold's level takes while the level is made: its parent
// and a few tables' handles, and the halves it is made in.
constexpr std::uint64_t kLevelBytesPerRow = 64;

// Whether the next join of a fold of the whole, of `leftRows` rows so far,
// with `right`, fits in memory beside what the fold holds: its index, a
// level of as many rows (of a cross product, its every row), and, where the
// input is mapped, the text of the tables the fold reads at random,
// `atRandom` bytes of them so far.
bool levelFits(const TextTable& right, std::uint64_t leftRows, bool pairs, std::uint64_t atRandom,
               bool mapped) {
  // A product of many tables' rows passes any memory: taken at most so.
  constexpr std::uint64_t kMost = std::uint64_t{1} << 56;
  const std::uint64_t levelRows =
      pairs || right.rowCount() == 0
          ? leftRows
          : std::min(leftRows, kMost / right.rowCount()) * right.rowCount();
  const std::uint64_t beside = kStreamingBytes +
                               std::min(levelRows, kMost / kLevelBytesPerRow) * kLevelBytesPerRow +
                               atRandom;
  return joinsFitInMemory(std::span(&right, 1), mapped, beside);
}

// Chooses how the tables are folded, and begins: the plan of a streamed
// fold, or the fold of the whole, or, where the joins do not fit in memory,
// the plan of a partitioned join (two tables) or of a fold a join at a time.
// REQUIRES: tables.size() >= 2.
void beginFold(const std::vector<TextTable>& tables, bool spillable, bool mapped, FoldWork& work) {
  // Tables too large for their rows' bookkeeping are read in order only,
  // all of them.
  const bool lineStarts = tables[0].hasLineStarts();
  if (spillable && tables.size() == 2 && !joinFitsInMemory(tables[0], tables[1], mapped)) {
    work.plan.emplace(tables);
    // A cross product needs no index: it streams from memory where its
    // tables' rows can be found there.
    if (work.plan->pairs(1) || !lineStarts) {
      work.partitioned = true;
      return;
    }
    work.plan.reset();
  }
  // A streamed fold holds every join's index at once; the fold of the
  // whole one at a time, and goes on a join at a time by way of the disk
  // from the first join that does not fit.
  if (lineStarts && mayStream(tables) &&
      (!spillable || joinsFitInMemory(std::span(tables).subspan(1), mapped))) {
    work.plan.emplace(tables);
    if (narrowEnoughToStream(*work.plan)) return;
    work.plan.reset();
  }
  const auto firstLevelFits = [&] {
    const JoinColumns first(nameViews(tables[0].getCols()), nameViews(tables[1].getCols()));
    return levelFits(tables[1], tables[0].rowCount(), !first.leftGroups.empty(), 0, mapped);
  };
  if (spillable && tables.size() > 2 && (!lineStarts || !firstLevelFits())) {
    work.plan.emplace(tables);
    work.steps = true;
    return;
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
    if (work.partitioned || work.steps) return;
    if (work.plan) {
      makeJoins(*work.plan, work.joins, tables.size() - 1);
    } else {
      work.whole->prepareNext();
    }
  });
  if (dropped) work.reset();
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

// The fold of the whole (FoldWork::whole) and its last join, for
// foldAndWrite: a function of its own, so that a run that goes another way
// (a streamed fold nests a probe a join on the stack) holds none of its
// locals on the stack.
FoldOutcome foldWholeAndWrite(const std::vector<TextTable>& tables, Rows& result,
                              const BeforeJoin& beforeJoin, ByteSink& output, QueryReport& report,
                              const StepContext& context, std::uint64_t cacheRoom) {
  const bool spillable = !context.spilling.folder.empty();
  const bool mapped = context.mapped;
  FoldOutcome outcome;
  // The rest of the fold a join at a time by way of the disk, from join j:
  // the fold so far is the first left side, its levels going once it is
  // read. Its plan stays: the warnings hold it, and a plan of very many
  // tables made again beside the levels could pass the budget itself.
  // `paused`: join j's pause is past.
  const auto inStepsFrom = [&](std::size_t j, bool paused) {
    std::optional<TextTableRows> firstTable;
    std::optional<FoldRows> folded;
    InOrderRows& left = j == 1 ? static_cast<InOrderRows&>(firstTable.emplace(tables[0]))
                               : static_cast<InOrderRows&>(folded.emplace(result));
    const auto done = [&] {
      firstTable.reset();
      folded.reset();
      result.dropRows();
    };
    const BeforeJoin pause = [&](std::size_t k, std::uint64_t leftRows, std::uint64_t keys) {
      if (!paused || k != j) beforeJoin(k, leftRows, keys);
    };
    outcome.status =
        foldInSteps(left, result.plan(), j, pause, output, context, done, outcome.made);
    return outcome;
  };
  // Every table but the first, whose rows the levels' walk reads in order.
  // A join keyed on the first table reads its rows again, in order too; but
  // where its text passes the room its pages have, each such join reads it
  // from the disk again (a star of 500 dimensions over a first table of
  // 40 MB, under 64 MB, 140 joins of it): counted from the second on.
  std::uint64_t atRandom = 0;
  bool firstCounted = false;
  while (result.joined() + 1 < tables.size()) {
    if (output.failed()) return {QueryStatus::kOutputFailed, {}};
    const std::size_t j = result.joined();
    if (mapped) atRandom += j > 1 ? randomlyReadBytes(tables[j - 1]) : 0;
    if (mapped && !firstCounted && j > 1 && result.plan().keysOnFirst(j) &&
        tables[0].rowsText().size() > cacheRoom) {
      atRandom += tables[0].rowsText().size();
      firstCounted = true;
    }
    if (spillable && j > 1 &&
        !levelFits(tables[j], result.rowCount(), result.plan().pairs(j), atRandom, mapped)) {
      return inStepsFrom(j, false);
    }
    // The join's index is made before its pause, which can then tell how
    // its keys multiply the rows.
    noteJoin(report, tables, j, result.rowCount());
    if (result.prepared() == nullptr) result.prepareNext();
    beforeJoin(j, result.rowCount(), result.prepared()->rightKeys());
    if (!spillable) {
      result.joinNext();
    } else if (ranOutOfMemory([&] { result.joinNext(); })) {
      // A level is reckoned at a row per left row, before the index can tell
      // how its keys multiply them: where they multiply past the memory, the
      // fold goes on from the rows folded so far.
      return inStepsFrom(j, true);
    }
    outcome.made.push_back(result.rowCount());
  }
  if (output.failed()) return {QueryStatus::kOutputFailed, {}};
  noteJoin(report, tables, result.joined(), result.rowCount());
  if (spillable && result.plan().pairs(result.joined()) &&
      !joinFitsInMemory(tables[0], tables.back(), mapped)) {
    // The fold so far is held; the last join's index is what does not fit.
    // A fold of T0 alone is read as T0's text, which can say how far each
    // row goes (a short row of a wide key is filed at the cost of its cells).
    std::optional<TextTableRows> firstTable;
    std::optional<FoldRows> folded;
    InOrderRows& left = result.joined() == 1
                            ? static_cast<InOrderRows&>(firstTable.emplace(tables[0]))
                            : static_cast<InOrderRows&>(folded.emplace(result));
    const stream_join::Streamed streamed = joinInOrder(
        left, tables.back(), result.joined(), output, true, context,
        [&](std::uint64_t keys) { beforeJoin(result.joined(), result.rowCount(), keys); });
    outcome.status = streamed.status;
    outcome.made.push_back(streamed.rows);
    return outcome;
  }
  if (result.prepared() == nullptr) result.prepareNext();
  beforeJoin(result.joined(), result.rowCount(), result.prepared()->rightKeys());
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

// Folds the tables left to right into the result block.
// `beforeJoin(j, leftRows, rightKeys)` is called before each join (j 0
// where the join's number and left rows are not known then: a streamed
// fold's; rightKeys 0 where the right table's distinct keys are not).
// `passed`, where given, is the input whose pages go behind the passes that
// read its tables in order.
FoldOutcome foldAndWrite(const std::vector<TextTable>& tables, FoldWork& work,
                         const BeforeJoin& beforeJoin, ByteSink& output, QueryReport& report,
                         const Spilling& spilling, bool mapped, const InputText* passed,
                         std::uint64_t cacheRoom) {
  if (tables.size() == 1) {
    if (tables[0].hasLineStarts()) {
      writeResult(output, tables[0]);
    } else {
      writeInOrder(output, tables[0]);
    }
    return {output.failed() ? QueryStatus::kOutputFailed : QueryStatus::kDone, {}};
  }
  const StepContext context{
      .spilling = spilling, .report = report, .mapped = mapped, .input = passed};
  if (work.partitioned) {
    noteJoin(report, tables, 1, tables[0].rowCount());
    TextTableRows left(tables[0], passed);
    const stream_join::Streamed streamed =
        joinInOrder(left, tables[1], 1, output, true, context,
                    [&](std::uint64_t keys) { beforeJoin(1, tables[0].rowCount(), keys); });
    return {streamed.status, {streamed.rows}};
  }
  FoldOutcome outcome;
  if (work.steps) {
    TextTableRows left(tables[0], passed);
    outcome.status = foldInSteps(
        left, *work.plan, 1, beforeJoin, output, context, [] {}, outcome.made);
    return outcome;
  }
  if (work.plan) {
    noteJoin(report, tables, tables.size() - 1, tables[0].rowCount());
    // Its pauses all come before its rows: only the first join's left rows
    // (the first table's) are known at its pause.
    std::size_t pauses = 0;
    const auto pause = [&] {
      if (++pauses == 1) {
        beforeJoin(1, tables[0].rowCount(), 0);
      } else {
        beforeJoin(0, 0, 0);
      }
    };
    return streamFold(*work.plan, work.joins, pause, output);
  }
  return foldWholeAndWrite(tables, *work.whole, beforeJoin, output, report, context, cacheRoom);
}

// The byte-order mark a spreadsheet writes first, which a recipe that names
// the table may leave in the first column's name.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Appends a character of UTF-8 `c` in lower case where it is a capital of
// Latin-1 Supplement or Latin Extended-A (Hungarian's Á, É, Ő, Ű among
// them), as it stands otherwise.
void appendFolded(std::string& out, std::string_view c) {
  if (c.size() != 2) {
    out.append(c);
    return;
  }
  const unsigned code =
      (static_cast<unsigned char>(c[0]) & 0x1fu) << 6 | (static_cast<unsigned char>(c[1]) & 0x3fu);
  unsigned folded = code;
  if (code >= 0xc0 && code <= 0xde && code != 0xd7) {
    folded = code + 0x20;
  } else if ((code >= 0x100 && code <= 0x137) || (code >= 0x14a && code <= 0x177)) {
    folded = code | 1u;  // capitals even, small letters odd
  } else if ((code >= 0x139 && code <= 0x148) || (code >= 0x179 && code <= 0x17e)) {
    folded = code + (code & 1u);  // capitals odd
  } else if (code == 0x178) {
    folded = 0xff;
  }
  out.push_back(static_cast<char>(0xc0 | (folded >> 6)));
  out.push_back(static_cast<char>(0x80 | (folded & 0x3f)));
}

// A column name as a person may have meant it: letters in one case (ASCII,
// Latin-1 and Latin Extended-A), no blanks, none of the separators "_", "-"
// and ".", and none of what a CSV export leaves in a name: a byte-order
// mark before it, a "\r" after it, a stray ")".
std::string looseName(std::string_view name) {
  if (name.starts_with(kByteOrderMark)) name.remove_prefix(kByteOrderMark.size());
  std::string loose;
  loose.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0xc0 && byte < 0xe0 && i + 1 < name.size()) {
      appendFolded(loose, name.substr(i, 2));
      i += 2;
      continue;
    }
    ++i;
    if (c == '_' || c == '-' || c == '.' || c == ' ' || c == '\t' || c == '\r') continue;
    if (c == ')' && i == name.size()) continue;
    loose.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return loose;
}

// Whether a name holds what only a CSV export leaves in it.
bool holdsInvisible(std::string_view name) {
  return name.starts_with(kByteOrderMark) || name.find('\r') != std::string_view::npos ||
         name.ends_with(")");
}

// Whether two loose names are one edit apart: a letter added, dropped or
// changed, or two neighbours swapped (the bytes of a name, as typed).
bool oneEditApart(std::string_view a, std::string_view b) {
  if (a.size() < b.size()) std::swap(a, b);
  if (a.size() - b.size() > 1) return false;
  std::size_t i = 0;
  while (i < b.size() && a[i] == b[i]) ++i;
  if (i == b.size()) return a.size() != b.size();  // one added at the end, or the same
  if (a.size() != b.size()) return a.substr(i + 1) == b.substr(i);
  if (a.substr(i + 1) == b.substr(i + 1)) return true;
  return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] &&
         a.substr(i + 2) == b.substr(i + 2);
}

// Names this short are one edit from too many others ("a" and "b"): only
// longer ones are taken for a misspelling.
constexpr std::size_t kLeastEditedName = 4;
// The names of either side held to each other for misspellings, past which
// a query of very many columns is checked for the other slips only: each
// costs its variants.
constexpr std::size_t kMostEditedNames = 4096;

// Joins with no shared column whose sides have names alike (see looseName)
// or one edit apart: most likely one join column spelled two ways, which
// made a cross product. The left side's names are gathered once, table by
// table, from the first such join on: linear in the names, however many
// tables.
void tellNearNames(const QueryTables& query, const FoldPlan<TextTable>& plan,
                   std::string_view input, Diagnostics& diagnostics) {
  const std::vector<TextTable>& tables = query.tables;
  // A loose name of the left side, and the table and spelling it came from.
  // Keyed like every map of input text (see table/key_hash.h).
  using Origin = std::pair<std::size_t, std::string_view>;
  std::unordered_map<std::string, Origin, NameHash> left;
  // Each loose name with one byte dropped, for the misspellings.
  std::unordered_map<std::string, Origin, NameHash> dropped;
  std::size_t edited = 0;    // left names whose variants are in `dropped`
  std::size_t gathered = 0;  // tables whose names are in `left`
  const auto gatherUpTo = [&](std::size_t end) {
    for (; gathered < end; ++gathered) {
      for (const std::string_view name : tables[gathered].getCols()) {
        std::string loose = looseName(name);
        if (loose.size() >= kLeastEditedName && edited < kMostEditedNames) {
          ++edited;
          dropped.try_emplace(loose, gathered, name);
          for (std::size_t i = 0; i < loose.size(); ++i) {
            dropped.try_emplace(loose.substr(0, i) + loose.substr(i + 1), gathered, name);
          }
        }
        left.try_emplace(std::move(loose), gathered, name);
      }
    }
  };
  // The left name one edit from `loose`, if any.
  const auto misspelled = [&](const std::string& loose) -> const Origin* {
    if (loose.size() < kLeastEditedName) return nullptr;
    std::vector<std::string> variants = {loose};
    for (std::size_t i = 0; i < loose.size(); ++i) {
      variants.push_back(loose.substr(0, i) + loose.substr(i + 1));
    }
    for (const std::string& variant : variants) {
      const auto found = dropped.find(variant);
      if (found != dropped.end() && oneEditApart(looseName(found->second.second), loose)) {
        return &found->second;
      }
    }
    return nullptr;
  };
  for (std::size_t j = 1; j < tables.size(); ++j) {
    if (plan.pairs(j)) continue;
    gatherUpTo(j);
    const Origin* match = nullptr;
    std::string_view spelling;
    NearNames near = NearNames::kCaseOrSeparators;
    for (const std::string_view name : tables[j].getCols()) {
      const auto found = left.find(looseName(name));
      if (found == left.end()) continue;
      match = &found->second;
      spelling = name;
      near = holdsInvisible(name) || holdsInvisible(found->second.second)
                 ? NearNames::kInvisible
                 : NearNames::kCaseOrSeparators;
      break;
    }
    const std::size_t checked = std::min(tables[j].getCols().size(), kMostEditedNames);
    for (std::size_t k = 0; match == nullptr && k < checked; ++k) {
      spelling = tables[j].getCols()[k];
      match = misspelled(looseName(spelling));
      near = NearNames::kOneEdit;
    }
    if (match == nullptr || !diagnostics.admit(Slip::kNearNames)) continue;
    const auto& [table, leftSpelling] = *match;
    Diagnostic d;
    d.slip = Slip::kNearNames;
    d.place = query.headerStarts[j];
    d.join = j;
    d.table = noteText(query.tableNames[table]);
    d.otherTable = noteText(query.tableNames[j]);
    d.names = {noteText(leftSpelling), noteText(spelling)};
    d.near = near;
    diagnostics.tellNow(std::move(d), input);
  }
}

// The note of join j, a cross product of `left` x the right table's rows.
Diagnostic crossProduct(const QueryTables& query, const FoldPlan<TextTable>& plan, std::size_t j,
                        std::uint64_t left) {
  // The first few names of each side, then how many more.
  const auto shown = [](std::span<const std::string_view> all, std::vector<std::string>& names,
                        std::uint64_t& more) {
    for (std::size_t k = 0; k < std::min(all.size(), Diagnostics::kShown); ++k) {
      names.push_back(noteText(all[k]));
    }
    more = all.size() - names.size();
  };
  const std::uint64_t right = query.tables[j].rowCount();
  Diagnostic d{.slip = Slip::kCrossProduct,
               .place = query.headerStarts[j],
               .join = j,
               .count = left * right,
               .leftRows = left,
               .rightRows = right};
  shown(plan.names().first(plan.columnsUpTo(j)), d.names, d.more);
  shown(query.tables[j].getCols(), d.otherNames, d.otherMore);
  return d;
}

// The warnings known before a join: its columns' (near names, told before
// the first join) and a large cross product's, told before the join's
// pause where its left rows are known then, so that a person at the
// terminal can stop the run before the damage.
class EarlyWarnings {
 public:
  EarlyWarnings(const QueryTables& query, std::string_view input, Diagnostics& diagnostics)
      : query_(query), input_(input), diagnostics_(diagnostics) {}

  // REQUIRES: the plan outlives the warnings.
  void begin(const FoldPlan<TextTable>& plan) {
    plan_ = &plan;
    told_.assign(query_.tables.size(), false);
    tellNearNames(query_, plan, input_, diagnostics_);
  }
  // Before join j, of `left` rows, whose right table holds `keys`
  // distinct keys (j 0: not known; keys 0: not known).
  void before(std::size_t j, std::uint64_t left, std::uint64_t keys) {
    if (j == 0 || plan_ == nullptr || told_[j]) return;
    const std::uint64_t right = query_.tables[j].rowCount();
    if (plan_->pairs(j)) {
      if (keys != 0) multiplies(j, left, right, keys);
      return;
    }
    if (right != 0 && left > std::numeric_limits<std::uint64_t>::max() / right) return;
    if (left * right < kNotedCrossProduct || !diagnostics_.admit(Slip::kCrossProduct)) return;
    told_[j] = true;
    diagnostics_.tellNow(crossProduct(query_, *plan_, j, left), input_);
  }
  // Whether join j's cross product was noted before it.
  bool told(std::size_t j) const { return j < told_.size() && told_[j]; }

 private:
  // A keyed join whose right rows share few keys: each left row that meets
  // one meets right / keys rows on average, and the result, taken so, is
  // told where it is far larger than the two sides.
  void multiplies(std::size_t j, std::uint64_t left, std::uint64_t right, std::uint64_t keys) {
    const double estimate =
        static_cast<double>(left) * static_cast<double>(right) / static_cast<double>(keys);
    const double sides = static_cast<double>(left) + static_cast<double>(right);
    if (estimate < static_cast<double>(kNotedCrossProduct) || estimate < kNotedGrowth * sides) {
      return;
    }
    if (!diagnostics_.admit(Slip::kManyMatches)) return;
    const double most = static_cast<double>(std::numeric_limits<std::uint64_t>::max() / 2);
    Diagnostic d{.slip = Slip::kManyMatches,
                 .place = query_.headerStarts[j],
                 .join = j,
                 .count = static_cast<std::uint64_t>(std::min(estimate, most)),
                 .of = keys,
                 .leftRows = left,
                 .rightRows = right};
    diagnostics_.tellNow(std::move(d), input_);
  }
  // How many times the two sides' rows an estimate must pass to be told.
  static constexpr double kNotedGrowth = 10;

  const QueryTables& query_;
  std::string_view input_;
  Diagnostics& diagnostics_;
  const FoldPlan<TextTable>* plan_ = nullptr;
  std::vector<bool> told_;
};

// The fold's slips once it is done: a column name twice in a table (the
// plan finds them as it pairs the columns), and, from the rows each join
// made, a large cross product (where it was not told before the join) and
// a join on shared columns that pairs no row of two sides that have rows.
void noteJoinSlips(const QueryTables& query, const FoldPlan<TextTable>& plan,
                   const std::vector<std::uint64_t>& made, const EarlyWarnings& early,
                   Diagnostics& diagnostics) {
  const std::vector<TextTable>& tables = query.tables;
  for (const auto& [table, name] : plan.repeatedNames()) {
    if (diagnostics.admit(Slip::kRepeatedColumn)) {
      diagnostics.note(repeatedColumn(query.headerStarts[table], query.tableNames[table], name));
    }
  }
  if (made.size() + 1 != tables.size()) return;
  std::uint64_t left = tables[0].rowCount();
  for (std::size_t j = 1; j < tables.size(); ++j) {
    const std::uint64_t right = tables[j].rowCount();
    const bool pairs = plan.pairs(j);
    if (!pairs && !early.told(j) && made[j - 1] >= kNotedCrossProduct &&
        diagnostics.admit(Slip::kCrossProduct)) {
      diagnostics.note(crossProduct(query, plan, j, left));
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
  // An input whose rows' bookkeeping alone would take much of the memory
  // left is read without it: its rows are read in order, and its joins go
  // a join at a time, by way of the disk where they do not fit.
  ReadLimits limits;
  if (spillable && MemoryBudget::limit() != MemoryBudget::kUnlimited) {
    const std::uint64_t left = MemoryBudget::limit() > MemoryBudget::charged()
                                   ? MemoryBudget::limit() - MemoryBudget::charged()
                                   : 0;
    limits.lineStartBytes = left / 4;
    // A mapped input past the room its pages have lets them go: the names,
    // which the pairing compares at random, are kept apart where they are
    // few.
    if (mapped && input.text().size() > input.cacheRoom()) limits.gatheredNameBytes = left / 16;
  }
  if (input.spoolFailed()) {
    report.spillFolder = spilling.folder;
    report.spillError = input.spoolError();
    return QueryStatus::kSpillFailed;
  }
  if (input.readFailed()) return QueryStatus::kInputFailed;
  // The echo is written (copying in the kernel, mostly) beside the reading
  // of the query (scanning in this thread). Under a memory cgroup, an input
  // larger than the room its pages have goes behind both.
  std::atomic<std::uint64_t> scanned{0};
  const bool letGoBehind = spilling.letInputGo && mapped && input.text().size() > input.cacheRoom();
  if (letGoBehind) limits.reached = &scanned;
  QueryTables query;
  FoldWork fold;
  report.step = QueryReport::Step::kReading;
  inParallel(
      [&] {
        query = readQuery(input.text(), &report.diagnostics, limits);
        if (query.status == ReadStatus::kOk) startFold(query.tables, spillable, mapped, fold);
      },
      [&] { echoInput(input, output, console, kEchoPiece, letGoBehind ? &scanned : nullptr); });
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
  // A run that reads its tables in order from here lets the input's pages
  // go behind each pass, and those of the reading now.
  const InputText* passed =
      spilling.letInputGo && mapped && (fold.partitioned || fold.steps) ? &input : nullptr;
  if (passed != nullptr) input.letGo(input.text());
  FoldOutcome outcome{QueryStatus::kOutputFailed, {}};
  EarlyWarnings early(query, input.text(), report.diagnostics);
  if (!output.failed()) {
    if (query.tables.size() > 1) {
      if (!fold.plan && !fold.whole) beginFold(query.tables, spillable, mapped, fold);
      early.begin(fold.plan ? *fold.plan : fold.whole->plan());
    }
    const auto pauseBefore = [&](std::size_t j, std::uint64_t leftRows, std::uint64_t keys) {
      early.before(j, leftRows, keys);
      beforeJoin();
    };
    // An output that is memory fills the budget as it is written, and the
    // run cannot go by way of the disk: the text its joins read at random
    // has only the room the group leaves the page cache, and what passes it
    // is held as memory while they run. Otherwise those pages were faulted
    // in and out until the output passed the budget (w1 into a tmpfs under
    // 104-124 MB: 20-44 s, then status 4).
    std::uint64_t atRandom = 0;
    if (spilling.outputHeld && mapped) {
      for (std::size_t t = 1; t < query.tables.size(); ++t) {
        atRandom += randomlyReadBytes(query.tables[t]);
      }
    }
    const std::uint64_t room =
        input.cacheRoom() > kGroupFixedMargin ? input.cacheRoom() - kGroupFixedMargin : 0;
    if (atRandom > room) noteJoin(report, query.tables, 1, query.tables[0].rowCount());
    const HeldBytes pages(atRandom > room ? atRandom - room : 0);
    outcome = foldAndWrite(query.tables, fold, pauseBefore, output, report, spilling, mapped,
                           passed, input.cacheRoom());
  }
  if (outcome.status == QueryStatus::kDone && query.tables.size() > 1) {
    noteJoinSlips(query, fold.plan ? *fold.plan : fold.whole->plan(), outcome.made, early,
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
