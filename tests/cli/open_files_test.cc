/*
 * Runs openFiles over a table of path pairs, each in a fresh temporary folder, and checks the
 * failure it reports, the two handles and what is left on disk. These are checked apart because an
 * old output can be emptied even when the call fails, as it is when only the input is missing.
 */
#include "cli/open_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace reljoiner {
namespace {

using testing_util::readFile;
using testing_util::TempDir;
using testing_util::writeFile;

// Each case names its files in a fresh folder holding "in.txt" (text) and
// "old.txt" (an old output) and a folder "dir".
TEST(OpenFilesTest, TheRulesInTheirOrder) {
  struct Case {
    const char* what;
    std::string input;
    std::string output;
    OpenFailure failure;
    bool outputEmptied;  // what is left of old.txt when the output names it
  };
  const std::vector<Case> cases = {
      {"both fine: the old output is emptied as it is opened", "in.txt", "old.txt",
       OpenFailure::kNone, true},
      {"a new output", "in.txt", "new.txt", OpenFailure::kNone, false},
      {"missing input: the output is emptied all the same", "missing.txt", "old.txt",
       OpenFailure::kInput, true},
      {"a folder as input", "dir", "old.txt", OpenFailure::kInput, true},
      {"a folder as output", "in.txt", "dir", OpenFailure::kOutput, false},
      {"the output's folder is missing", "in.txt", "no/such/out.txt", OpenFailure::kOutput, false},
      {"both bad: the input is reported", "missing.txt", "no/such/out.txt", OpenFailure::kInput,
       false},
      {"the output is the input", "in.txt", "in.txt", OpenFailure::kOutput, false},
      {"the output is the input, spelt otherwise", "in.txt", "dir/../in.txt", OpenFailure::kOutput,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    writeFile(tmp.file("in.txt"), "Q(R)\n");
    writeFile(tmp.file("old.txt"), "old result\n");
    std::filesystem::create_directory(tmp.path() / "dir");

    OpenedFiles files = openFiles(tmp.file(c.input), tmp.file(c.output));
    EXPECT_EQ(files.failure, c.failure);
    // Both handles are valid or neither is: when one file is bad, the good one is not handed out.
    EXPECT_EQ(files.input.valid(), c.failure == OpenFailure::kNone);
    EXPECT_EQ(files.output.valid(), c.failure == OpenFailure::kNone);
    files = OpenedFiles();  // closes both
    // The input keeps its text in every case. This matters most where the output names the same
    // file: emptying it before the two are found to be one would lose the input.
    EXPECT_EQ(readFile(tmp.file("in.txt")), "Q(R)\n");
    EXPECT_EQ(readFile(tmp.file("old.txt")), c.outputEmptied ? "" : "old result\n");
  }
}

}  // namespace
}  // namespace reljoiner
