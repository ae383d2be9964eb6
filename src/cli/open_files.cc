#include "cli/open_files.h"

#include <optional>

namespace reljoiner {

namespace {

// Why a file failed, as it is found.
struct Why {
  OpenReason reason = OpenReason::kSystem;
  int error = 0;
  bool failed(OpenReason r, int code = 0) {
    reason = r;
    error = code;
    return false;
  }
};

// Opens the file for reading; false, with why, when it cannot be the input.
bool openInput(const std::string& path, port::File& file, port::FileInfo& info, Why& why) {
  file = port::File::openForReading(path);
  if (!file.valid()) return why.failed(OpenReason::kSystem, port::lastError());
  if (!file.info(info)) return why.failed(OpenReason::kSystem, port::lastError());
  if (info.kind == port::FileKind::kDirectory) return why.failed(OpenReason::kDirectory);
  return true;
}

}  // namespace

OpenedFiles openFiles(const std::string& inputPath, const std::string& outputPath) {
  OpenedFiles files;
  Why inputWhy;
  port::FileInfo in;
  const bool inputOk = openInput(inputPath, files.input, in, inputWhy);

  // Opened without truncation first: when the output is the input itself
  // under another name, emptying it would destroy the input.
  Why outputWhy;
  files.output = port::File::openForWriting(outputPath);
  std::optional<port::FileId> inputId;
  if (files.input.valid() && files.input.info(in)) {
    inputId = in.id;
  } else {
    inputId = port::fileIdOf(inputPath);
  }
  port::FileInfo out;
  bool outputOk = files.output.valid() && files.output.info(out);
  if (!outputOk) {
    const int error = port::lastError();
    // Windows refuses to open the input for writing while it is open for
    // reading: that is the input itself too, whatever the system calls it.
    const std::optional<port::FileId> outputId = port::fileIdOf(outputPath);
    if (inputId && outputId && *inputId == *outputId) {
      outputOk = outputWhy.failed(OpenReason::kSameFile);
    } else {
      outputOk = outputWhy.failed(OpenReason::kSystem, error);
    }
  } else if (out.kind == port::FileKind::kDirectory) {
    outputOk = outputWhy.failed(OpenReason::kDirectory);
  } else if (inputId && *inputId == out.id) {
    outputOk = outputWhy.failed(OpenReason::kSameFile);
  }
  // Emptied as it is opened, once it is known not to be the input.
  if (outputOk && out.kind == port::FileKind::kRegular) {
    if (files.output.truncate()) {
      files.emptied = out.size;
    } else {
      outputOk = outputWhy.failed(OpenReason::kSystem, port::lastError());
    }
  }

  if (!inputOk) {
    files.failure = OpenFailure::kInput;
    files.reason = inputWhy.reason;
    files.error = inputWhy.error;
  } else if (!outputOk) {
    files.failure = OpenFailure::kOutput;
    files.reason = outputWhy.reason;
    files.error = outputWhy.error;
  }
  if (files.failure != OpenFailure::kNone) {
    files.input = port::File();
    files.output = port::File();
  }
  return files;
}

}  // namespace reljoiner
