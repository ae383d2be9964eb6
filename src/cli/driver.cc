#include "cli/driver.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/out_of_memory.h"
#include "cli/messages.h"
#include "cli/open_files.h"
#include "port/file.h"
#include "query/query.h"
#include "textio/byte_io.h"
#include "textio/diagnostics.h"
#include "textio/input_text.h"

namespace reljoiner {
namespace {

// A diagnostic line as GNU tools write them: "reljoiner: FILE:LINE: text",
// or "reljoiner: FILE: text" where no line applies.
std::string diagnosticLine(std::string_view file, std::size_t line, std::string_view text) {
  std::string out = "reljoiner: ";
  // A file name is the user's text: shown as input text is, so that no
  // control byte in it reaches the terminal.
  out.append(printable(file));
  if (line != 0) out.append(":").append(std::to_string(line));
  out.append(": ").append(text).append("\n");
  return out;
}

// What the slips of each kind are called where only their count is told.
constexpr std::array<std::string_view, static_cast<std::size_t>(Slip::kCount)> kSlipNames = {
    "rovid sor",
    "hosszu sor",
    "fejlecnek latszo sor",
    "eltero tablanev",
    "kimaradt resz",
    "ismetlodo oszlopnev",
    "Descartes-szorzat",
    "parositas nelkuli illesztes",
    "hianyzo nyito zarojel",
    "mas elvalasztojel",
    "idezojeles cella",
    "hasonlo oszlopnev",
    "UTF-16 kodolas",
};

// The warning that the input is not the kind of text the program reads at
// all, which explains every other note: written before anything else.
void writeEncodingWarning(Console& console, std::string_view file, const Diagnostics& diagnostics) {
  for (const Diagnostic* d : diagnostics.warnings()) {
    if (d->kind != Slip::kUtf16) continue;
    console.writeError(diagnosticLine(file, d->line, "figyelmeztetes: " + d->text));
  }
}

// The other warnings, each kind's first few with their lines, then how many
// more.
void writeWarnings(Console& console, std::string_view file, const Diagnostics& diagnostics) {
  for (const Diagnostic* d : diagnostics.warnings()) {
    if (d->kind == Slip::kUtf16) continue;
    console.writeError(diagnosticLine(file, d->line, "figyelmeztetes: " + d->text));
  }
  for (std::size_t k = 0; k < kSlipNames.size(); ++k) {
    const std::size_t more = diagnostics.unshown(static_cast<Slip>(k));
    if (more == 0) continue;
    console.writeError(diagnosticLine(
        file, 0, "figyelmeztetes: meg " + std::to_string(more) + " " + std::string(kSlipNames[k])));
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

// Why a file could not be opened, in the system's words or the rules'.
std::string openReason(const OpenedFiles& files) {
  switch (files.reason) {
    case OpenReason::kDirectory:
      return "ez egy mappa, nem fajl";
    case OpenReason::kSameFile:
      return "ez maga a bemeneti fajl (mas neven); nem irhato felul";
    case OpenReason::kSystem:
      break;
  }
  return files.error != 0 ? port::errorText(files.error) : "nem nyithato meg";
}

// Where the run was when memory ran out.
std::string memoryDetail(const QueryReport& report) {
  if (report.step == QueryReport::Step::kReading) {
    return "elfogyott a memoria a bemenet olvasasa kozben";
  }
  return "elfogyott a memoria a(z) " + std::to_string(report.join) + ". illesztes kozben (" +
         std::to_string(report.joins) + " illesztesbol; a bal oldalon " +
         std::to_string(report.leftRows) + " sor, a jobb oldalon " +
         std::to_string(report.rightRows) + " sor)";
}

}  // namespace

int runReljoiner(std::span<const std::string> args, Console& console) {
  if (args.size() != 3) {
    return fail(console, kUsageMessage, kExitUsage,
                "reljoiner: ket argumentum kell, a bemeneti es a kimeneti fajl neve; " +
                    std::to_string(args.empty() ? 0 : args.size() - 1) + " erkezett\n");
  }
  const std::string& in = args[1];
  const std::string& out = args[2];

  OpenedFiles files = openFiles(in, out);
  if (files.failure == OpenFailure::kInput) {
    return fail(console, kInputMessage, kExitFile, diagnosticLine(in, 0, openReason(files)));
  }
  if (files.failure == OpenFailure::kOutput) {
    return fail(console, kOutputMessage, kExitFile, diagnosticLine(out, 0, openReason(files)));
  }

  FileSink output(std::move(files.output));
  QueryReport report;
  QueryStatus status = QueryStatus::kDone;
  bool changed = false;
  const bool outOfMemory = ranOutOfMemory([&] {
    const InputText input = InputText::fromFile(std::move(files.input));
    status = runQuery(
        input, output, console, [&] { console.pause(); }, report);
    // A file changed while it was read has given no one state of itself.
    changed = input.changed();
    if (changed) status = QueryStatus::kInputFailed;
  });
  const bool written = output.close() && status != QueryStatus::kOutputFailed;
  const Diagnostics& diagnostics = report.diagnostics;

  if (outOfMemory) {
    return fail(console, kMemoryMessage, kExitMemory, diagnosticLine(in, 0, memoryDetail(report)),
                in, &diagnostics);
  }
  if (status == QueryStatus::kInputFailed) {
    return fail(console, kInputMessage, kExitFile,
                diagnosticLine(in, 0,
                               changed ? "a fajl megvaltozott, mikozben a program olvasta"
                                       : "a fajl olvasasa nem sikerult"),
                in, &diagnostics);
  }
  if (!written) {
    const std::string why =
        output.error() != 0 ? port::errorText(output.error()) : "az iras nem sikerult";
    return fail(console, kWriteMessage, kExitFile, diagnosticLine(out, 0, why), in, &diagnostics);
  }
  if (status == QueryStatus::kMalformed) {
    const Diagnostic* failure = diagnostics.failure();
    return fail(console, kMalformedMessage, kExitMalformed,
                failure != nullptr ? diagnosticLine(in, failure->line, failure->text) : "", in,
                &diagnostics);
  }
  writeEncodingWarning(console, in, diagnostics);
  writeWarnings(console, in, diagnostics);
  console.pause();
  return kExitOk;
}

}  // namespace reljoiner
