#ifndef RELJOINER_TEXTIO_DIAGNOSTICS_H_
#define RELJOINER_TEXTIO_DIAGNOSTICS_H_

// Diagnostics: what a run has to tell the user beyond its message and exit
// status, each with where in the input it lies: the detail of a failure, and
// the slips that do not stop a run but likely give a wrong answer (a short
// row, a missing empty line, a cross product). Collected by the reader and
// the query's execution as they go, as data: a kind, places and typed fields,
// no prose. The program's edge (cli/diagnostic_text.cc) words them and
// writes them to standard error, as `reljoiner: FILE:LINE: text`.
//
// Places are offsets in the input text, turned into line numbers once, at
// the end, in one pass over the text (resolveLines): a slip found a million
// times costs a count, and only the first few of each kind are kept.
//
// Not thread-safe: one thread adds to it at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace reljoiner {

// The kinds of slip, each counted on its own.
enum class Slip : std::size_t {
  kShortRow,        // a row with fewer items than its table's columns
  kLongRow,         // a row with more
  kHeaderLikeRow,   // a row line that looks like a table header
  kNameMismatch,    // the query's k-th name is not the k-th section's
  kUnreadSections,  // text after the last section the query reads
  kRepeatedColumn,  // a column name twice in one table
  kCrossProduct,    // a large join with no shared column
  kNoPairs,         // a join on shared columns that pairs no row
  kMissingOpen,     // the query header has a ")" before its first "("
  kSeparator,       // ";" or a tab where the format separates by commas
  kQuotedCell,      // a quoted cell (CSV) split at the commas inside it
  kNearNames,       // a join with no shared column over names alike but for case
  kUtf16,           // an input in UTF-16, where the format is 8-bit text
  kManyMatches,     // a keyed join whose right keys repeat so that its rows multiply
  kCount,
};

// Why an input is malformed.
enum class Fault {
  kNone,
  kNoOpen,      // no "(" in the query header
  kNoClose,     // no ")" after it
  kEndedEarly,  // the input ended before all of the query's tables began
};

inline constexpr std::uint64_t kNoPlace = static_cast<std::uint64_t>(-1);

// One note. Which fields a kind fills is said where it is noted (the
// reader, the query's execution) and read where it is worded.
// How two column names that pair nothing are alike (Slip::kNearNames).
enum class NearNames : std::uint8_t {
  kCaseOrSeparators,  // case (accented letters too), blanks, "_", "-", "."
  kInvisible,         // a "\r", a byte-order mark or a stray ")" besides
  kOneEdit,           // a letter added, dropped, changed, or two swapped
};

struct Diagnostic {
  Slip slip = Slip::kCount;  // a warning's kind; kCount for a failure
  Fault fault = Fault::kNone;
  std::uint64_t place = kNoPlace;  // where in the input, or kNoPlace
  std::size_t line = 0;            // after resolveLines; 0: none
  // Further places the note names (the headers of the tables read), and
  // their lines after resolveLines.
  std::vector<std::uint64_t> places{};
  std::vector<std::size_t> lines{};
  std::size_t join = 0;  // a join's number, from 1; or a query name's
  std::string table{};   // a table's name, as the input has it
  std::string otherTable{};
  std::vector<std::string> names{};  // column or query names, or a line
  // A second list of names (the right side's, beside the left's in names),
  // and how many more it has than it lists.
  std::vector<std::string> otherNames{};
  std::uint64_t otherMore = 0;
  std::string separator{};  // ";" or "\t", where one was meant
  std::uint64_t count = 0;  // items, tables, rows: what the kind counts
  std::uint64_t of = 0;     // what `count` falls short of or passes
  std::uint64_t more = 0;   // how many more than the note lists
  std::uint64_t leftRows = 0;
  std::uint64_t rightRows = 0;
  NearNames near = NearNames::kCaseOrSeparators;
  // Told already, before the step it is about (see Diagnostics::tellNow).
  bool told = false;
};

class Diagnostics {
 public:
  // How many of each kind of slip are shown; the rest are counted.
  static constexpr std::size_t kShown = 3;

  // Counts one slip of this kind; true when it is to be shown, so that the
  // caller fills its fields (with note) only then.
  bool admit(Slip kind) { return counts_[static_cast<std::size_t>(kind)]++ < kShown; }
  // REQUIRES: admit(d.slip) said true for this one.
  void note(Diagnostic d);

  // Notes a warning known before the step it is about (a join's columns,
  // seen before the join's pause) and, where onTold is set, tells it there
  // and then, its line found in `input`: a person can stop the run before
  // the damage. Those told are marked so.
  // REQUIRES: admit(d.slip) said true for this one.
  void tellNow(Diagnostic d, std::string_view input);
  std::function<void(const Diagnostic&)> onTold;

  // The failure's detail (one per run: a later one replaces it).
  void fail(Diagnostic d);

  // Turns every place into its line of `input`.
  void resolveLines(std::string_view input);

  const Diagnostic* failure() const { return hasFailure_ ? &failure_ : nullptr; }
  // In the order of their places in the input (those of none last).
  std::vector<const Diagnostic*> warnings() const;
  std::size_t count(Slip kind) const { return counts_[static_cast<std::size_t>(kind)]; }
  // How many of this kind were not shown.
  std::size_t unshown(Slip kind) const {
    const std::size_t n = count(kind);
    return n > kShown ? n - kShown : 0;
  }

 private:
  std::array<std::size_t, static_cast<std::size_t>(Slip::kCount)> counts_{};
  std::array<std::vector<Diagnostic>, static_cast<std::size_t>(Slip::kCount)> warnings_;
  Diagnostic failure_;
  bool hasFailure_ = false;
};

// Input text as a note keeps it: no more than a note shows (see shown()
// below), however long the text is.
std::string noteText(std::string_view text);

// The note for table `table` naming two of its columns `name`.
Diagnostic repeatedColumn(std::uint64_t place, std::string_view table, std::string_view name);

// The name a table header gives its table: everything before its first "(".
std::string_view tableNameOf(std::string_view header);
// Input text as a note shows it: control bytes (a line break in a name that
// spans lines, a terminal's escape, C1 controls) and bytes that are not
// well-formed UTF-8 as \xNN, and Unicode's line and paragraph separators,
// bidirectional controls and byte-order mark as \uNNNN, so that a note is
// one line of valid UTF-8 and shows nothing but text, in the order it
// stands.
std::string printable(std::string_view text);
// The same, at most `most` bytes of it (cut where a character begins), then
// "...".
std::string shown(std::string_view text, std::size_t most = 40);
// The same in quotes.
std::string quoted(std::string_view text, std::size_t most = 40);

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_DIAGNOSTICS_H_
