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
// 5. An old output file (a regular file; a device is written as it is)
//    leaves nothing behind before the run reports anything: it is emptied at
//    once here when the run ends on an input failure; otherwise the caller
//    writes over it and drops what is left past its writing (see
//    FileSink::writeOverOldBytes).

#include <string>

#include "port/file.h"

namespace reljoiner {

enum class OpenFailure { kNone, kInput, kOutput };

struct OpenedFiles {
  OpenFailure failure = OpenFailure::kNone;
  port::File input;   // valid when failure is kNone
  port::File output;  // valid when failure is kNone
  // The output is a regular file, whose old bytes the caller drops (see
  // FileSink::writeOverOldBytes).
  bool oldOutput = false;
};

OpenedFiles openFiles(const std::string& inputPath, const std::string& outputPath);

}  // namespace reljoiner

#endif  // RELJOINER_CLI_OPEN_FILES_H_
