#ifndef RELJOINER_CLI_OPEN_FILES_H_
#define RELJOINER_CLI_OPEN_FILES_H_

// The rules for opening the input and the output file, in the order they
// apply:
//
// 1. Both files are opened before either is judged, so that the output file
//    is created (or emptied) even when the input turns out to be unusable.
// 2. The input must open for reading and must not be a directory.
// 3. The output must open for writing (not a directory, its folder must
//    exist) and must not be the input: the same file under any name (a
//    link, another spelling of the path). This holds even when the input
//    could not be opened (a file without read permission is still the same
//    file), so the input is never emptied.
// 4. When both fail, the input's failure is the one reported.
// 5. An old output file (a regular file; a device is written as it is) is
//    emptied here, as it is opened, once it is known not to be the input:
//    a run stopped at any moment leaves a prefix of its own output and
//    nothing older. An output that cannot be emptied is one that cannot be
//    created.

#include <cstdint>
#include <string>

#include "port/file.h"

namespace reljoiner {

enum class OpenFailure { kNone, kInput, kOutput };

// Why a file failed to open: the system's reason, or one of the rules'.
enum class OpenReason { kSystem, kDirectory, kSameFile };

struct OpenedFiles {
  OpenFailure failure = OpenFailure::kNone;
  port::File input;   // valid when failure is kNone
  port::File output;  // valid when failure is kNone; empty
  // Where failure is not kNone, why the file it names failed: the rule it
  // broke, or the system's code (see port::lastError).
  OpenReason reason = OpenReason::kSystem;
  int error = 0;
  // The bytes the output held before it was emptied (0: none, or not a
  // regular file). Kept where the input failed too: arguments given the
  // wrong way round empty the file meant as the input.
  std::uint64_t emptied = 0;
};

OpenedFiles openFiles(const std::string& inputPath, const std::string& outputPath);

}  // namespace reljoiner

#endif  // RELJOINER_CLI_OPEN_FILES_H_
