#ifndef RELJOINER_TEXTIO_DIAGNOSTICS_H_
#define RELJOINER_TEXTIO_DIAGNOSTICS_H_

// Diagnostics: what a run has to tell the user beyond its message and exit
// status, each with where in the input it lies: the detail of a failure, and
// the slips that do not stop a run but likely give a wrong answer (a short
// row, a missing empty line, a cross product). Collected by the reader and
// the query's execution as they go; written by the program's edge (cli/) to
// standard error, as `reljoiner: FILE:LINE: text`.
//
// Places are offsets in the input text, turned into line numbers once, at
// the end, in one pass over the text (resolveLines): a slip found a million
// times costs a count, and only the first few of each kind are kept.
//
// Not thread-safe: one thread adds to it at a time.

#include <array>
#include <cstddef>
#include <cstdint>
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
  kCount,
};

inline constexpr std::uint64_t kNoPlace = static_cast<std::uint64_t>(-1);

struct Diagnostic {
  // Where in the input, or kNoPlace. The text may hold "{line:N}" for the
  // line of extra place N, for a note that names several lines.
  std::uint64_t place = kNoPlace;
  std::string text;
  std::vector<std::uint64_t> places;  // the extra places
  std::size_t line = 0;               // after resolveLines; 0: none
  Slip kind = Slip::kCount;           // kCount for a failure's detail
};

class Diagnostics {
 public:
  // How many of each kind of slip are shown; the rest are counted.
  static constexpr std::size_t kShown = 3;

  // Counts one slip of this kind; true when it is to be shown, so that the
  // caller builds its text (with warn) only then.
  bool count(Slip kind) { return counts_[static_cast<std::size_t>(kind)]++ < kShown; }
  // REQUIRES: count(kind) said true for this one.
  void warn(Slip kind, std::uint64_t place, std::string text,
            std::vector<std::uint64_t> places = {});

  // The failure's detail (one per run: a later one replaces it).
  void fail(std::uint64_t place, std::string text, std::vector<std::uint64_t> places = {});

  // Turns every place into its line of `input`, and each "{line:N}" of the
  // texts into the line of extra place N.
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

// The warning for table `table` naming two of its columns `name`.
std::string repeatedColumnText(std::string_view table, std::string_view name);

// The name a table header gives its table: everything before its first "(".
std::string_view tableNameOf(std::string_view header);
// Input text as a note shows it: control bytes (a line break in a name that
// spans lines, a terminal's escape, C1 controls) and bytes that are not
// well-formed UTF-8 as \xNN, so that a note is one line of valid UTF-8 and
// shows nothing but text.
std::string printable(std::string_view text);
// The same, at most `most` bytes of it (cut where a character begins), then
// "...".
std::string shown(std::string_view text, std::size_t most = 40);
// The same in quotes.
std::string quoted(std::string_view text, std::size_t most = 40);

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_DIAGNOSTICS_H_
