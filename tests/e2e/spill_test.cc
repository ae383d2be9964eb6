// End-to-end cases of a join too large for the memory the run may hold,
// which goes by way of temporary files in the output's folder: whatever
// ends the run (a kill, a full disk), nothing of them is left behind.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/same_text.h"
#include "support/test_files.h"

namespace reljoiner {
namespace {

namespace fs = std::filesystem;
using testing_util::ProcessResult;
using testing_util::readFile;
using testing_util::reljoinerBinary;
using testing_util::runProcess;
using testing_util::TempDir;
using testing_util::writeFile;

const std::string kWriteFailed = "Az outputfajl irasa nem sikerult!\n";
// Both notes: a join by way of the disk, and a fold a join at a time.
const std::string kSpillNote = "ideiglenes fajlok";

std::string quoted(const std::string& s) { return "'" + s + "'"; }
ProcessResult shell(const std::string& command) { return runProcess({"/bin/sh", "-c", command}); }
std::string n(int i) { return std::to_string(i); }

// Two tables of 200,000 rows each (some 7 MB), most rows matching one, and
// a data limit under which their join does not fit in memory.
std::string largeJoin() {
  const int rows = 200000;
  std::string input = "Q(R, S)\n\nR(K, A)\n";
  for (int i = 0; i < rows; ++i) input += "k" + n(i * 7 % rows) + ",a" + n(i) + "\n";
  input += "\nS(K, B)\n";
  for (int i = 0; i < rows; ++i) input += "k" + n(i % (rows - 1000)) + ",b" + n(i) + "\n";
  return input;
}
// Three tables of as many rows, the first two joined as above, their result
// (some 6 MB) joined with the third: under the data limit, a fold a join at
// a time, its middle result in a temporary file.
std::string largeFold() {
  const int rows = 200000;
  std::string input = largeJoin();
  input.replace(0, input.find('\n'), "Q(R, S, T)");
  input += "\nT(B, C)\n";
  for (int i = 0; i < rows; ++i) input += "b" + n(i * 3 % rows) + ",c" + n(i) + "\n";
  return input;
}
// A first table of 100,000 rows and twenty of 1,000, each keyed once on
// the first one's K: under the data limit a fold by steps whose runs of
// joins go through memory together, each run's result in a temporary file.
std::string manySmallJoins() {
  std::string input = "Q(T0";
  for (int t = 1; t <= 20; ++t) input += ", T" + n(t);
  input += ")\n\nT0(K, A)\n";
  for (int i = 0; i < 100000; ++i) input += "k" + n(i % 1000) + ",a" + n(i) + "\n";
  for (int t = 1; t <= 20; ++t) {
    input += "\nT" + n(t) + "(K, V" + n(t) + ")\n";
    for (int r = 0; r < 1000; ++r) input += "k" + n(r) + ",v" + n(t) + "_" + n(r) + "\n";
  }
  return input;
}
const char kDataLimitKb[] = "14000";

struct Case {
  const char* name;
  std::string input;
};
const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"a join", largeJoin()}, {"a fold", largeFold()}, {"runs of small joins", manySmallJoins()}};
  return kCases;
}

std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A case's input in a scratch folder, and the command that joins it under
// the data limit into out/out.txt there.
struct LimitedRun {
  explicit LimitedRun(const Case& c)
      : folder(tmp.path() / "out"),
        out((folder / "out.txt").string()),
        command("ulimit -d " + std::string(kDataLimitKb) + "; exec " +
                reljoiner::quoted(reljoinerBinary()) + " " + reljoiner::quoted(tmp.file("in.txt")) +
                " " + reljoiner::quoted(out) + " >/dev/null") {
    writeFile(tmp.file("in.txt"), c.input);
    fs::create_directory(folder);
  }
  // Runs the command to its end, `output` what it wrote.
  ProcessResult finish(std::string& output) const {
    ProcessResult result = shell(command);
    output = readFile(out);
    return result;
  }

  TempDir tmp;  // first: the others are in it
  fs::path folder;
  std::string out;
  std::string command;
};

// Calls check(limited, whole, expected) for each case, once its run under
// the data limit has gone to its end (`whole`), leaving `expected`.
template <typename Check>
void forEachFinishedCase(Check&& check) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const LimitedRun limited(c);
    std::string expected;
    const ProcessResult whole = limited.finish(expected);
    ASSERT_EQ(whole.exitStatus, 0) << whole.err;
    check(limited, whole, expected);
  }
}

// Killed at any moment, from the first file made to the merge (of a join,
// or of any join of a fold), the run leaves its output (a prefix of the
// whole) and no temporary file.
TEST(SpillTest, AKillLeavesNoTemporaryFile) {
  if (testing_util::kSanitized) GTEST_SKIP() << "the sanitizers need more memory than the limit";
  forEachFinishedCase(
      [](const LimitedRun& limited, const ProcessResult& whole, const std::string& expected) {
        ASSERT_NE(whole.err.find(kSpillNote), std::string::npos) << whole.err;
        for (const char* delay : {"0", "0.02", "0.05", "0.1", "0.2", "0.3", "0.5", "0.8"}) {
          SCOPED_TRACE(std::string("killed after ") + delay + " s");
          shell("(" + limited.command + " 2>/dev/null) & sleep " + delay +
                "; kill -9 $! 2>/dev/null; wait");
          EXPECT_EQ(filesIn(limited.folder), std::vector<std::string>{"out.txt"});
          const std::string written = readFile(limited.out);
          EXPECT_TRUE(expected.compare(0, written.size(), written) == 0);
        }
      });
}

// A user with no privileges, under a data limit of their own (as a shared
// machine's user sets with ulimit -d), gets the fold a join at a time: the
// note, the unlimited run's output, and nothing left beside it.
TEST(SpillTest, AFoldUnderAnUnprivilegedDataLimitFinishes) {
  if (testing_util::kSanitized) GTEST_SKIP() << "the sanitizers need more memory than the limit";
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms::all);
  const std::string in = tmp.file("in.txt");
  writeFile(in, largeFold());
  const fs::path folder = tmp.path() / "out";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all);
  const std::string out = (folder / "out.txt").string();
  ASSERT_EQ(testing_util::runReljoiner({in, out}).exitStatus, 0);
  const std::string whole = readFile(out);
  fs::remove(out);
  const ProcessResult run = testing_util::runReljoiner(
      {in, out}, {.unprivileged = true, .dataLimit = std::stoul(kDataLimitKb) * 1024});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.err.find("egyenkent keszulnek"), std::string::npos) << run.err;
  EXPECT_TRUE(testing_util::sameText(readFile(out), whole));
  EXPECT_EQ(filesIn(folder), std::vector<std::string>{"out.txt"});
}

// A soft limit on open files far below the hard one (as a login shell's
// 1,024 often is) does not fail a run that holds many temporary files: the
// run takes what the hard limit allows.
TEST(SpillTest, ASmallSoftLimitOnOpenFilesIsNoFailure) {
  if (testing_util::kSanitized) GTEST_SKIP() << "the sanitizers need more memory than the limit";
  const ProcessResult hard = shell("ulimit -Hn");
  if (hard.out != "unlimited\n" && std::stol(hard.out) < 1024) {
    GTEST_SKIP() << "the hard limit on open files is " << hard.out;
  }
  forEachFinishedCase(
      [](const LimitedRun& limited, const ProcessResult&, const std::string& expected) {
        // Fewer than the run's parts and halves hold at once.
        const ProcessResult few = shell("ulimit -Sn 12; " + limited.command);
        EXPECT_EQ(few.exitStatus, 0) << few.err;
        EXPECT_TRUE(testing_util::sameText(readFile(limited.out), expected));
        EXPECT_EQ(filesIn(limited.folder), std::vector<std::string>{"out.txt"});
      });
}

// A disk that fills while the run spills (a join's files, or a fold's
// middle result) ends it as a failed write of the output does: status 2, the
// message, the folder and the system's reason; and the folder holds the
// output alone.
TEST(SpillTest, AFullDiskWhileSpillingIsAFailedWrite) {
  if (testing_util::kSanitized) GTEST_SKIP() << "the sanitizers need more memory than the limit";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string in = tmp.file("in.txt");
    const std::string& input = c.input;
    writeFile(in, input);
    const fs::path folder = tmp.path() / "small";
    fs::create_directory(folder);
    // Room for the echo and a little more, not for the temporary files.
    const std::string size = "size=" + n(static_cast<int>(input.size() / 1024 + 2048)) + "k";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    const std::string out = (folder / "out.txt").string();
    const ProcessResult run =
        shell("ulimit -d " + std::string(kDataLimitKb) + "; exec " + quoted(reljoinerBinary()) +
              " " + quoted(in) + " " + quoted(out));
    const std::vector<std::string> left = filesIn(folder);
    const std::string written = readFile(out);
    ::umount(folder.c_str());
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, input + "\n" + kWriteFailed);
    EXPECT_NE(run.err.find(kSpillNote), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("reljoiner: " + folder.string() +
                           ": az ideiglenes fajl irasa nem sikerult: No space left on device\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(left, std::vector<std::string>{"out.txt"});
    EXPECT_EQ(written.compare(0, input.size(), input), 0);
  }
}

}  // namespace
}  // namespace reljoiner
