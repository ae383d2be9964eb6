#include "cli/open_files.h"

#include <optional>

namespace reljoiner {

OpenedFiles openFiles(const std::string& inputPath, const std::string& outputPath) {
  OpenedFiles files;
  files.input = port::File::openForReading(inputPath);
  port::FileInfo in;
  const bool inputOk =
      files.input.valid() && files.input.info(in) && in.kind != port::FileKind::kDirectory;

  // Opened without truncation first: when the output is the input itself
  // under another name, emptying it would destroy the input.
  files.output = port::File::openForWriting(outputPath);
  port::FileInfo out;
  bool outputOk =
      files.output.valid() && files.output.info(out) && out.kind != port::FileKind::kDirectory;
  if (outputOk) {
    std::optional<port::FileId> inputId;
    if (files.input.valid() && files.input.info(in)) {
      inputId = in.id;
    } else {
      inputId = port::fileIdOf(inputPath);
    }
    if (inputId && *inputId == out.id) outputOk = false;
  }
  if (outputOk && out.kind == port::FileKind::kRegular) outputOk = files.output.truncate();

  if (!inputOk) {
    files.failure = OpenFailure::kInput;
  } else if (!outputOk) {
    files.failure = OpenFailure::kOutput;
  }
  if (files.failure != OpenFailure::kNone) {
    files.input = port::File();
    files.output = port::File();
  }
  return files;
}

}  // namespace reljoiner
