#include "cli/driver.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/memory_budget.h"
#include "base/out_of_memory.h"
#include "cli/diagnostic_text.h"
#include "cli/messages.h"
#include "cli/open_files.h"
#include "port/file.h"
#include "port/memory.h"
#include "query/query.h"
#include "textio/byte_io.h"
#include "textio/diagnostics.h"
#include "textio/input_text.h"

namespace reljoiner {
namespace {

constexpr std::string_view kWarning = "figyelmeztetes: ";

// The warning that the input is not the kind of text the program reads at
// all, which explains every other note: written before anything else.
void writeEncodingWarning(Console& console, std::string_view file, const Diagnostics& diagnostics) {
  for (const Diagnostic* d : diagnostics.warnings()) {
    if (d->slip != Slip::kUtf16) continue;
    console.writeError(diagnosticLine(file, d->line, std::string(kWarning) + warningText(*d)));
  }
}

// The other warnings, each kind's first few with their lines, then how many
// more.
void writeWarnings(Console& console, std::string_view file, const Diagnostics& diagnostics) {
  for (const Diagnostic* d : diagnostics.warnings()) {
    if (d->slip == Slip::kUtf16 || d->told) continue;
    console.writeError(diagnosticLine(file, d->line, std::string(kWarning) + warningText(*d)));
  }
  for (std::size_t k = 0; k < static_cast<std::size_t>(Slip::kCount); ++k) {
    const std::size_t more = diagnostics.unshown(static_cast<Slip>(k));
    if (more == 0) continue;
    console.writeError(
        diagnosticLine(file, 0, std::string(kWarning) + unshownText(static_cast<Slip>(k), more)));
  }
}

// Shows a failure's message, its detail on standard error and the warnings
// so far, pauses once and returns the exit status.
int fail(Console& console, const char* message, int status, const std::string& detail = {},
         std::string_view file = {}, const Diagnostics* diagnostics = nullptr) {
  console.write(message);
  if (diagnostics != nullptr) writeEncodingWarning(console, file, *diagnostics);
  if (!detail.empty()) console.writeError(detail);
  if (diagnostics != nullptr) writeWarnings(console, file, *diagnostics);
  console.pause();
  return status;
}

// Under a limit that counts page cache (a container's), an input just
// written (as a container writes its input, then runs on it) holds its
// dirty pages until they are written back, which the budget took at start
// as memory held. They are written back now, and the budget taken again.
// Under a memory cgroup, a join by way of the disk in less memory than this
// left beside the margin faults the pages of its files and input in and out
// (a w1 of 48 MB under a 12 MB limit read 3.4 GB and was killed, before its
// files went past the cache and its input's pages behind its passes); with
// this, it ends with the memory message. With those, 6 MB here refused runs
// that finish in 3 (w1 under 11 MB in 2.1 s).
constexpr std::uint64_t kLeastGroupSpillMemory = 3 << 20;

struct Settled {
  bool grouped = false;  // the run is under a memory cgroup's limit
  // What the group leaves the page cache beside the budget: the input's
  // pages as they are read, the output's until they are written back.
  std::uint64_t cacheRoom = port::kNoLimit;
};

Settled settleBudgetOnInput(const port::File& input) {
  if (port::readMemoryLimits().group == port::kNoLimit) return {};
  input.writeBack();
  const port::MemoryLimits limits = port::readMemoryLimits();
  const std::uint64_t budget = budgetFrom(limits);
  MemoryBudget::setLimit(MemoryBudget::charged() + budget);
  return {true, limits.group > budget ? limits.group - budget : 0};
}

}  // namespace

int runReljoiner(std::span<const std::string> args, Console& console) {
  if (args.size() != 3) {
    // A request for help is one argument: the usage message and status of
    // any wrong count, and where to read more.
    const bool help =
        args.size() == 2 && (args[1] == "--help" || args[1] == "-h" || args[1] == "--version");
    return fail(console, kUsageMessage, kExitUsage,
                usageText(args.empty() ? 0 : args.size() - 1) + (help ? helpText() : ""));
  }
  const std::string& in = args[1];
  const std::string& out = args[2];

  OpenedFiles files = openFiles(in, out);
  if (files.failure == OpenFailure::kInput) {
    // The output is emptied before the input is tried: where it held
    // something, the user may have meant it as the input.
    const std::string emptied =
        files.emptied > 0 ? diagnosticLine(out, 0, emptiedText(files.emptied)) : std::string();
    return fail(console, kInputMessage, kExitFile,
                diagnosticLine(in, 0, openReasonText(files)) + emptied);
  }
  if (files.failure == OpenFailure::kOutput) {
    return fail(console, kOutputMessage, kExitFile, diagnosticLine(out, 0, openReasonText(files)));
  }

  const Settled settled = settleBudgetOnInput(files.input);
  const bool grouped = settled.grouped;
  const std::string folder = port::folderOf(out);
  // Under a memory cgroup, a folder in memory (a tmpfs) is the group's
  // memory: the output's pages there are never written back, and a run
  // that took its budget as if they were was killed as it wrote them. They
  // are charged as they are written, and no temporary file goes there,
  // where it would only hold in memory what the run could not.
  const bool folderInMemory = grouped && port::isInMemory(folder);
  FileSink output(std::move(files.output));
  if (folderInMemory) {
    output.chargeWrites();
  } else if (grouped) {
    // A memory cgroup counts the output's dirty pages and does not hold the
    // writer back before they fill it: steps of half the room the group
    // leaves the cache at most, which are clean again soon after.
    output.writeBehindEvery(std::clamp<std::uint64_t>(settled.cacheRoom / 2, 256 << 10, 8 << 20));
  }
  const std::string spillFolder = folderInMemory ? std::string() : folder;
  QueryReport report;
  // Warnings known before a join are told before its pause, when Ctrl-C
  // can still spare the disk; the others once the run is done.
  report.diagnostics.onTold = [&](const Diagnostic& d) {
    console.writeError(diagnosticLine(in, d.line, std::string(kWarning) + warningText(d)));
  };
  QueryStatus status = QueryStatus::kDone;
  bool changed = false;
  const bool outOfMemory = ranOutOfMemory([&] {
    // A join too large for memory works through temporary files beside the
    // output, which the user chose to hold the result (/tmp may be memory),
    // and so does a piped input too large for it.
    const InputText input =
        InputText::fromFile(std::move(files.input), settled.cacheRoom, spillFolder);
    // Its progress, for a person waiting: a few times a second at most.
    auto shown = std::chrono::steady_clock::now();
    const Spilling spilling{.folder = spillFolder,
                            .onSpill =
                                [&](const QueryReport& spilled) {
                                  console.writeError(diagnosticLine(in, 0, spillText(spilled)));
                                },
                            .onProgress =
                                [&](const SpillProgress& progress) {
                                  if (progress.step == SpillProgress::Step::kDone) {
                                    console.showProgress({});
                                    return;
                                  }
                                  const auto now = std::chrono::steady_clock::now();
                                  if (now - shown < std::chrono::milliseconds(250)) return;
                                  shown = now;
                                  console.showProgress(spillProgressText(report, progress));
                                },
                            .leastMemory = grouped ? kLeastGroupSpillMemory : 0,
                            .letInputGo = grouped,
                            .uncachedFiles = grouped,
                            .outputHeld = folderInMemory};
    status = runQuery(
        input, output, console, [&] { console.pause(); }, report, spilling);
    // A file changed while it was read has given no one state of itself.
    changed = input.changed();
    if (changed) status = QueryStatus::kInputFailed;
  });
  const bool written = output.close() && status != QueryStatus::kOutputFailed;
  const Diagnostics& diagnostics = report.diagnostics;

  if (outOfMemory) {
    MemoryReserve::giveBack();
    std::string detail = diagnosticLine(in, 0, memoryText(report));
    if (folderInMemory) detail += diagnosticLine(out, 0, inMemoryFolderText(folder));
    return fail(console, kMemoryMessage, kExitMemory, detail, in, &diagnostics);
  }
  if (status == QueryStatus::kInputFailed) {
    return fail(console, kInputMessage, kExitFile, diagnosticLine(in, 0, inputFailedText(changed)),
                in, &diagnostics);
  }
  if (!written) {
    return fail(console, kWriteMessage, kExitFile,
                diagnosticLine(out, 0, writeFailedText(output.error())), in, &diagnostics);
  }
  if (status == QueryStatus::kSpillFailed) {
    return fail(console, kWriteMessage, kExitFile,
                diagnosticLine(report.spillFolder, 0, spillFailedText(report.spillError)), in,
                &diagnostics);
  }
  if (status == QueryStatus::kMalformed) {
    const Diagnostic* failure = diagnostics.failure();
    return fail(console, kMalformedMessage, kExitMalformed,
                failure != nullptr ? diagnosticLine(in, failure->line, faultText(*failure)) : "",
                in, &diagnostics);
  }
  writeEncodingWarning(console, in, diagnostics);
  writeWarnings(console, in, diagnostics);
  console.pause();
  return kExitOk;
}

}  // namespace reljoiner
