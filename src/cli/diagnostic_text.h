#ifndef RELJOINER_CLI_DIAGNOSTIC_TEXT_H_
#define RELJOINER_CLI_DIAGNOSTIC_TEXT_H_

// Every word the program writes to standard error, in one place: the detail
// of each failure and each warning (textio/diagnostics.h holds them as data),
// in Hungarian with plain ASCII letters, and the line they go in. The
// messages on standard output are in messages.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/open_files.h"
#include "query/query.h"
#include "textio/diagnostics.h"

namespace reljoiner {

// A diagnostic line as GNU tools write them: "reljoiner: FILE:LINE: text",
// or "reljoiner: FILE: text" where no line applies (line 0). The file name
// is shown as input text is: no control byte of it reaches the terminal.
std::string diagnosticLine(std::string_view file, std::size_t line, std::string_view text);

// A warning's text, after "figyelmeztetes: ". REQUIRES: d.slip != Slip::kCount.
std::string warningText(const Diagnostic& d);
// The line that tells how many more of a kind were not shown.
std::string unshownText(Slip kind, std::size_t more);
// Why the input is malformed. REQUIRES: d.fault != Fault::kNone.
std::string faultText(const Diagnostic& d);

// The command line's detail: how many arguments came.
std::string usageText(std::size_t arguments);
// For "--help", "-h" and "--version": the version, and where the manual is.
std::string helpText();
// Why a file could not be opened, in the system's words or the rules'.
std::string openReasonText(const OpenedFiles& files);
// The output held `bytes` before it was emptied, and the input failed.
std::string emptiedText(std::uint64_t bytes);
// Why the input could not be used after it was opened.
std::string inputFailedText(bool changed);
// Why the output could not be written: the system's reason (an error code),
// or none.
std::string writeFailedText(int error);
// Where the run was when memory ran out.
std::string memoryText(const QueryReport& report);
// The note, after memoryText, that the output's folder is memory itself.
std::string inMemoryFolderText(std::string_view folder);
// Memory ran out before the run began (the console, the arguments).
inline constexpr std::string_view kStartMemoryText =
    "elfogyott a memoria a futas elokeszitese kozben";
// The note that a join goes by way of temporary files, and where.
std::string spillText(const QueryReport& report);
// The progress line of a join that goes by way of temporary files.
std::string spillProgressText(const QueryReport& report, const SpillProgress& progress);
// Why a temporary file could not be made, written or read: the system's
// reason (an error code), or none.
std::string spillFailedText(int error);

}  // namespace reljoiner

#endif  // RELJOINER_CLI_DIAGNOSTIC_TEXT_H_
