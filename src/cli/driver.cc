#include "cli/driver.h"

#include <utility>

#include "base/out_of_memory.h"
#include "cli/messages.h"
#include "cli/open_files.h"
#include "query/query.h"
#include "textio/byte_io.h"
#include "textio/input_text.h"

namespace reljoiner {
namespace {

int fail(Console& console, const char* message, int status) {
  console.write(message);
  console.pause();
  return status;
}

}  // namespace

int runReljoiner(std::span<const std::string> args, Console& console) {
  if (args.size() != 3) return fail(console, kUsageMessage, kExitUsage);

  OpenedFiles files = openFiles(args[1], args[2]);
  if (files.failure == OpenFailure::kInput) return fail(console, kInputMessage, kExitFile);
  if (files.failure == OpenFailure::kOutput) return fail(console, kOutputMessage, kExitFile);

  FileSink output(std::move(files.output));
  QueryStatus status = QueryStatus::kDone;
  const bool outOfMemory = ranOutOfMemory([&] {
    const InputText input = InputText::fromFile(std::move(files.input));
    status = runQuery(input, output, console, [&] { console.pause(); });
    // A file changed while it was read has given no one state of itself.
    if (input.changed()) status = QueryStatus::kInputFailed;
  });
  const bool written = output.close() && status != QueryStatus::kOutputFailed;

  if (outOfMemory) return fail(console, kMemoryMessage, kExitMemory);
  if (status == QueryStatus::kInputFailed) return fail(console, kInputMessage, kExitFile);
  if (!written) return fail(console, kWriteMessage, kExitFile);
  if (status == QueryStatus::kMalformed) return fail(console, kMalformedMessage, kExitMalformed);
  console.pause();
  return kExitOk;
}

}  // namespace reljoiner
