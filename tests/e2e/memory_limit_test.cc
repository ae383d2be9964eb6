// Runs under the memory limits users meet: the resource limits a shell sets
// (no root needed) and a memory cgroup, as containers, systemd slices and CI
// runners set one (root, where the machine has one). Whatever the limit, a
// run ends with the whole output and status 0, or with the memory message,
// status 4 and a prefix of its output: never a signal, never the kernel's
// kill.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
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
using testing_util::sourceDir;
using testing_util::TempDir;
using testing_util::writeFile;

const std::string kNoMemory = "Nincs eleg memoria a feldolgozashoz!\n";

std::string quoted(const std::string& s) { return "'" + s + "'"; }

ProcessResult shell(const std::string& command) { return runProcess({"/bin/sh", "-c", command}); }

// rows lines of `make(i)`, each ended by a line break.
template <typename Make>
std::string rowsOf(int rows, Make&& make) {
  std::string text;
  for (int i = 0; i < rows; ++i) text += make(i) + "\n";
  return text;
}

std::string n(int i) { return std::to_string(i); }

// One shape per step of a run that holds memory growing with the input.
struct Shape {
  const char* name;
  std::string input;
  // What the detail on standard error names when memory runs out in the
  // step this shape is made to stress.
  std::string step;
};

std::vector<Shape> shapes() {
  std::vector<Shape> all;
  // Reading: one table, whose rows are only read and written back.
  all.push_back({"reading",
                 "Q(R)\n\nR(A, B, C)\n" +
                     rowsOf(300000, [](int i) { return n(i) + ",b" + n(i % 13) + ",c"; }),
                 "a bemenet olvasasa kozben"});
  // An index: a small left side over a large right one, which goes by way
  // of temporary files where the index does not fit.
  all.push_back({"index",
                 "Q(R, S)\n\nR(K, A)\n" + rowsOf(100, [](int i) { return n(i) + ",a"; }) +
                     "\nS(K, V)\n" +
                     rowsOf(400000, [](int i) { return n(i % 50000) + ",v" + n(i); }),
                 "ideiglenes fajlokon at keszul"});
  // A streamed fold: a first table whose rows each match one row of each
  // later table, those tables' indexes all held at once where they fit, a
  // join at a time by way of the disk where they do not.
  all.push_back({"streamed fold",
                 "Q(R, S, T)\n\nR(L, K)\n" +
                     rowsOf(100000, [](int i) { return n(i) + "," + n(i % 997); }) + "\nS(K, V)\n" +
                     rowsOf(150000, [](int i) { return n(i) + ",v" + n(i); }) + "\nT(V, W)\n" +
                     rowsOf(150000, [](int i) { return "v" + n(i) + ",w"; }),
                 "egyenkent keszulnek"});
  // A whole fold: the middle join's cross product is held before the last,
  // or written to a temporary file where it does not fit.
  std::string cross = "Q(A, B, C)\n\nA(X)\n" + rowsOf(1000, [](int i) { return "x" + n(i); }) +
                      "\nB(Y)\n" + rowsOf(2000, [](int i) { return "y" + n(i); }) + "\nC(X, Z)\n" +
                      rowsOf(10, [](int i) { return "x" + n(i) + ",z"; });
  all.push_back({"whole fold", cross, "egyenkent keszulnek"});
  // A fold of 2,000 small tables, each keyed on the one 1,000 places back:
  // a fold of the whole whose joins find rows of tables their left levels
  // dropped long before, or, where its levels do not fit, a fold by steps
  // whose rows grow a column a table (runs of its joins go together).
  std::string farBack = "Q(T0";
  for (int t = 1; t < 2000; ++t) farBack += ", T" + n(t);
  farBack += ")\n\nT0(X0)\n" + rowsOf(10, [](int i) { return "v" + n(i); });
  for (int t = 1; t < 2000; ++t) {
    farBack += "\nT" + n(t) + "(X" + n(t) + ", X" + n(std::max(0, t - 1000)) + ")\n" +
               rowsOf(10, [](int i) { return "v" + n(i) + ",v" + n(i); });
  }
  all.push_back({"far-back keys", farBack, "egyenkent keszulnek"});
  // The last join, streamed into the output: a cross product of 1.2 million
  // rows that is never held.
  all.push_back({"last join",
                 "Q(A, B)\n\nA(X)\n" + rowsOf(1200, [](int i) { return "x" + n(i); }) + "\nB(Y)\n" +
                     rowsOf(1000, [](int i) { return "y" + n(i); }),
                 "illesztes kozben"});
  return all;
}

// The outcome of one limited run, checked against the unlimited one.
void expectStatusNotSignal(const ProcessResult& run, const std::string& whole,
                           const std::string& written, const std::string& console) {
  ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == 4)
      << "status " << run.exitStatus << ", signal " << run.signal << ": " << run.err;
  if (run.exitStatus == 0) {
    EXPECT_TRUE(testing_util::sameText(written, whole));
    return;
  }
  EXPECT_TRUE(whole.compare(0, written.size(), written) == 0);
  EXPECT_TRUE(console.size() >= kNoMemory.size() &&
              console.compare(console.size() - kNoMemory.size(), kNoMemory.size(), kNoMemory) == 0);
  // Where it ran out is said whatever the limit: the memory for it is set
  // aside at start.
  EXPECT_NE(run.err.find(": elfogyott a memoria "), std::string::npos) << run.err;
}

// Under RLIMIT_DATA and RLIMIT_AS, swept from a few MB up to what the run
// needs: each shape ends in 0 or 4, somewhere completes, and (under
// RLIMIT_DATA) somewhere is held back in the step it stresses: runs out of
// memory there, or (a join's index) goes by way of the disk. No temporary
// file is left behind.
TEST(MemoryLimitTest, ResourceLimitsEndInAStatusAtEveryStep) {
  if (testing_util::kSanitized) GTEST_SKIP() << "the sanitizers need more address space";
  TempDir tmp;
  for (const Shape& shape : shapes()) {
    const std::string in = tmp.file("in.txt");
    const std::string out = tmp.file("out.txt");
    const std::string console = tmp.file("console.txt");
    writeFile(in, shape.input);
    ASSERT_EQ(testing_util::runReljoiner({in, out}).exitStatus, 0) << shape.name;
    const std::string whole = readFile(out);
    for (const char* option : {"-d", "-v"}) {
      bool ranOutInStep = false;
      bool completed = false;
      std::string sweep;  // what each limit gave, for a failure's message
      // Address space starts higher: the program and its libraries take
      // some 20 MB of it before the first byte is read.
      const int first = option[1] == 'd' ? 4 : 20;
      // Steps of an eighth: fine where the steps lie close, few runs in all.
      for (int mb = first; mb <= 400 && !completed; mb += std::max(2, mb / 8)) {
        SCOPED_TRACE(std::string(shape.name) + ", ulimit " + option + " " + n(mb) + " MB");
        const auto run = shell("ulimit " + std::string(option) + " " + n(mb * 1024) + "; exec " +
                               quoted(reljoinerBinary()) + " " + quoted(in) + " " + quoted(out) +
                               " >" + quoted(console));
        sweep += n(mb) + " MB: " + n(run.exitStatus) + " " + run.err.substr(0, 90) + "\n";
        if (run.exitStatus == 127) continue;  // too little even to load the program
        expectStatusNotSignal(run, whole, readFile(out), readFile(console));
        completed = run.exitStatus == 0;
        ranOutInStep = ranOutInStep || run.err.find(shape.step) != std::string::npos;
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 3);
      }
      // Address space (-v) also holds the thread stacks and the heap's
      // reservations, which move the steps by a few MB: the step is checked
      // under the data limit, which the heap alone fills.
      if (option[1] == 'd') {
        EXPECT_TRUE(ranOutInStep) << shape.name << " under ulimit " << option << "\n" << sweep;
      }
      EXPECT_TRUE(completed) << shape.name << " under ulimit " << option << "\n" << sweep;
    }
  }
}

// Runs the program on `input` unlimited, then under `ulimit -d limitKb`,
// which must finish as well, with the same output: returned.
std::string sameUnderDataLimit(const std::string& input, std::size_t limitKb) {
  TempDir tmp;
  const std::string in = tmp.file("in.txt");
  const std::string out = tmp.file("out.txt");
  writeFile(in, input);
  EXPECT_EQ(testing_util::runReljoiner({in, out}).exitStatus, 0);
  const std::string whole = readFile(out);
  const auto run =
      shell("ulimit -d " + std::to_string(limitKb) + "; exec " + quoted(reljoinerBinary()) + " " +
            quoted(in) + " " + quoted(out) + " >/dev/null");
  EXPECT_EQ(run.exitStatus, 0) << "under " << limitKb << " KB: " << run.err.substr(0, 300);
  EXPECT_TRUE(testing_util::sameText(readFile(out), whole));
  return whole;
}

// A key of a million columns, one row a side that holds every cell: the
// run keeps within four times its input and 64 MB of data (a few tens of
// bytes a column for its names, its key and the rows it reads), and
// finishes there as it does unlimited.
TEST(MemoryLimitTest, AKeyOfAMillionColumnsFitsInFourTimesItsInput) {
  if (testing_util::kSanitized) GTEST_SKIP() << "the sanitizers need more memory";
  constexpr int kColumns = 1000000;
  std::string header;
  std::string row;
  for (int c = 0; c < kColumns; ++c) {
    header += (c > 0 ? ", K" : "K") + n(c);
    row += c > 0 ? ",v" : "v";
  }
  const std::string input =
      "Q(R, S)\n\nR(" + header + ", A)\n" + row + ",a\n\nS(" + header + ", B)\n" + row + ",b\n";
  const std::string whole =
      sameUnderDataLimit(input, (4 * input.size() + (std::size_t{64} << 20)) / 1024);
  EXPECT_EQ(whole.substr(whole.size() - 7), ",v,a,b\n");  // the two rows met
}

// A fold of 100,000 one-row tables, each keyed on the table four or 50,000
// places before it: its tables, its plan and one step's joins at a time
// keep within 46 MB of data (a few hundred bytes a table, whatever the
// step), and it finishes there as it does unlimited. Each step's rows gain
// a column a table: a step that copied their names, or a group of joins
// sized by their rows alone, passed that.
TEST(MemoryLimitTest, AFoldOfAHundredThousandOneRowTablesFitsIn46MB) {
  if (testing_util::kSanitized) GTEST_SKIP() << "the sanitizers need more memory";
  constexpr int kTables = 100000;
  for (const int lag : {4, kTables / 2}) {
    SCOPED_TRACE("keyed " + n(lag) + " tables back");
    std::string input = "Q(T0";
    for (int t = 1; t < kTables; ++t) input += ", T" + n(t);
    input += ")\n";
    // Every key is v0: the one result row holds v0 in each table's own
    // column, in table order.
    std::string names = "X0";
    std::string row = "v0";
    for (int t = 0; t < kTables; ++t) {
      input += "\nT" + n(t) + "(X" + n(t);
      input += t > 0 ? ", X" + n(t > lag ? t - lag : 0) + ")\nv0,v0\n" : ")\nv0\n";
      if (t > 0) {
        names += ", X" + n(t);
        row += ",v0";
      }
    }
    // The output: the input's echo, then the result block.
    const std::string whole = sameUnderDataLimit(input, 46 << 10);
    const std::string result = "\nresult(" + names + ")\n" + row + "\n";
    ASSERT_GE(whole.size(), input.size() + result.size());
    EXPECT_EQ(whole.compare(0, input.size(), input), 0);
    EXPECT_TRUE(testing_util::sameText(whole.substr(whole.size() - result.size()), result));
  }
}

// A memory cgroup of the test's own (v1 or v2), with the test's process
// outside it: a child joins it before it runs the program.
class MemoryGroup {
 public:
  // Empty path where no group can be made, with the reason in `why`.
  MemoryGroup() {
    if (::geteuid() != 0) {
      why_ = "needs root to make a memory cgroup";
      return;
    }
    const std::string name = "/reljoiner-test-" + n(::getpid());
    if (fs::exists("/sys/fs/cgroup/memory/memory.limit_in_bytes") ||
        fs::exists("/sys/fs/cgroup/memory/cgroup.procs")) {
      path_ = "/sys/fs/cgroup/memory" + name;
      limitFile_ = "memory.limit_in_bytes";
    } else if (fs::exists("/sys/fs/cgroup/cgroup.controllers") &&
               readFile("/sys/fs/cgroup/cgroup.subtree_control").find("memory") !=
                   std::string::npos) {
      path_ = "/sys/fs/cgroup" + name;
      limitFile_ = "memory.max";
    } else {
      why_ = "no memory cgroup controller is mounted where a group can be made";
      return;
    }
    std::error_code error;
    if (!fs::create_directory(path_, error)) {
      why_ = "cannot make " + path_ + ": " + error.message();
      path_.clear();
    }
  }
  ~MemoryGroup() {
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  MemoryGroup(const MemoryGroup&) = delete;
  MemoryGroup& operator=(const MemoryGroup&) = delete;

  bool made() const { return !path_.empty(); }
  const std::string& why() const { return why_; }
  bool limit(long long bytes) const {
    std::ofstream file(path_ + "/" + limitFile_);
    file << bytes;
    file.close();
    return static_cast<bool>(file);
  }
  // A shell command line that runs `command` inside the group.
  std::string inside(const std::string& command) const {
    return "echo $$ > " + quoted(path_ + "/cgroup.procs") + " && exec " + command;
  }

 private:
  std::string path_;
  std::string limitFile_;
  std::string why_;
};

// A memory group with an input made outside it, to be copied in from
// inside it before each run, as a container makes its own input.
class CopiedInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_util::kSanitized)
      GTEST_SKIP() << "the sanitizers' shadow memory passes any small limit";
    if (!group.made()) GTEST_SKIP() << group.why();
  }
  // Copies the input in and runs the program on it, inside the group under
  // `mb` MB, standard output to `console` (a path, or /dev/null); the
  // program is stopped after `seconds` where that is not 0.
  ProcessResult copyInAndRun(int mb, const std::string& console, int seconds = 0) {
    EXPECT_TRUE(group.limit(static_cast<long long>(mb) << 20));
    fs::remove(in);
    const std::string guard = seconds > 0 ? "timeout " + n(seconds) + " " : "";
    return shell(
        group.inside("/bin/sh -c " +
                     quoted("cp \"$1\" \"$2\" && exec " + guard + "\"$3\" \"$2\" \"$4\" >\"$5\"") +
                     " sh " + quoted(made) + " " + quoted(in) + " " + quoted(reljoinerBinary()) +
                     " " + quoted(out) + " " + quoted(console)));
  }

  MemoryGroup group;
  TempDir tmp;
  const std::string made = tmp.file("made.txt");
  const std::string in = tmp.file("in.txt");
  const std::string out = tmp.file("out.txt");
};

// Inside a memory cgroup (page cache counted, overcommit on, no swap), swept
// from 8 MB up, each limit twice: the example, a chain, a cross product and
// a join that goes by way of the disk end with status 0 and the exact
// output, or 4 and the message; never killed (137).
TEST(MemoryLimitTest, ACgroupLimitIsAMessageNeverAKill) {
  if (testing_util::kSanitized)
    GTEST_SKIP() << "the sanitizers' shadow memory passes any small limit";
  MemoryGroup group;
  if (!group.made()) GTEST_SKIP() << group.why();
  const std::string chain =
      "Q(R, S, T)\n\nR(L, K)\n" + rowsOf(200000, [](int i) { return n(i) + "," + n(i % 997); }) +
      "\nS(K, V)\n" + rowsOf(3000, [](int i) { return n(i % 1013) + ",v" + n(i); }) +
      "\nT(V, W)\n" + rowsOf(300, [](int i) { return "v" + n(i) + ",w" + n(i); });
  const std::string cross = "Q(A, B, C)\n\nA(X)\n" + rowsOf(300, [](int i) { return "x" + n(i); }) +
                            "\nB(Y)\n" + rowsOf(3000, [](int i) { return "y" + n(i); }) +
                            "\nC(Z)\n" + rowsOf(3, [](int i) { return "z" + n(i); });
  TempDir tmp;
  // A join that goes by way of the disk under all but the smallest limits.
  const std::string spilled =
      "Q(R, S)\n\nR(K, A)\n" +
      rowsOf(200000, [](int i) { return "k" + n(i * 7 % 200000) + ",a"; }) + "\nS(K, B)\n" +
      rowsOf(200000, [](int i) { return "k" + n(i % 190000) + ",b" + n(i); });
  const std::vector<std::pair<const char*, std::string>> inputs = {
      {"example", readFile(sourceDir() / "examples/example.txt")},
      {"chain", chain},
      {"cross product", cross},
      {"spilled join", spilled}};
  for (const auto& [name, input] : inputs) {
    const std::string in = tmp.file("in.txt");
    const std::string out = tmp.file("out.txt");
    const std::string console = tmp.file("console.txt");
    writeFile(in, input);
    ASSERT_EQ(testing_util::runReljoiner({in, out}).exitStatus, 0);
    const std::string whole = readFile(out);
    bool completed = false;
    for (int mb = 8; mb <= 128 && !completed; mb += 4) {
      // Twice each: a kill near a limit comes and goes.
      for (int repeat = 0; repeat < 2; ++repeat) {
        SCOPED_TRACE(std::string(name) + " under " + n(mb) + " MB");
        ASSERT_TRUE(group.limit(static_cast<long long>(mb) << 20));
        const auto run = shell(group.inside(quoted(reljoinerBinary()) + " " + quoted(in) + " " +
                                            quoted(out) + " >" + quoted(console)));
        EXPECT_NE(run.exitStatus, 137) << "killed";
        expectStatusNotSignal(run, whole, readFile(out), readFile(console));
        completed = run.exitStatus == 0;
      }
    }
    EXPECT_TRUE(completed) << name;
  }
}

// Two tables as a container makes and joins them: the input written from
// inside the group (its page cache charged there too), the join's index and
// the right table's text too much for the limit. The join goes by way of
// the disk and ends with the exact output, under every limit and on every
// try: no kill, no refusal, no run that faults the same pages in and out
// (the test's time limit would stop it). And a group whose page cache is
// full of clean pages read twice (active, but the kernel's to drop) does not
// count them as memory held.
TEST_F(CopiedInputTest, AJoinLargerThanACgroupGoesByWayOfTheDisk) {
  const std::string console = tmp.file("console.txt");
  const int rows = 300000;
  writeFile(made, "Q(R, S)\n\nR(K, A, B)\n" +
                      rowsOf(rows,
                             [&](int i) {
                               return "k" + n(i * 7 % rows) + "," + n(i) + ",alma" + n(i % 1000);
                             }) +
                      "\nS(K, C)\n" + rowsOf(rows, [&](int i) {
                        return "k" + n(i % (rows * 9 / 10) + i / (rows * 9 / 10) * rows) + ",c" +
                               n(i);
                      }));
  ASSERT_EQ(testing_util::runReljoiner({made, out}).exitStatus, 0);
  const std::string whole = readFile(out);
  for (const int mb : {14, 20, 20, 24, 28, 28}) {
    SCOPED_TRACE("under " + n(mb) + " MB");
    const auto run = copyInAndRun(mb, console);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(testing_util::sameText(readFile(out), whole));
    EXPECT_NE(run.err.find("ideiglenes fajlokon at keszul"), std::string::npos) << run.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 4);
  }
  // 40 MB of clean page cache, read twice from inside a 64 MB group, then a
  // run that needs less than what the group has beside it.
  const std::string filler = tmp.file("filler");
  writeFile(filler, std::string(40 << 20, 'x'));
  ASSERT_TRUE(group.limit(64ll << 20));
  const std::string example = (sourceDir() / "examples/example.txt").string();
  const auto cached = shell(group.inside("/bin/sh -c " +
                                         quoted("cat \"$1\" >/dev/null && cat \"$1\" >/dev/null && "
                                                "exec \"$2\" \"$3\" \"$4\" >/dev/null") +
                                         " sh " + quoted(filler) + " " + quoted(reljoinerBinary()) +
                                         " " + quoted(made) + " " + quoted(out)));
  EXPECT_EQ(cached.exitStatus, 0) << cached.err;
  EXPECT_TRUE(testing_util::sameText(readFile(out), whole));
}

// An input several times a small group's limit, written from inside the
// group: its pages read in order fit the room the group leaves them only
// where the disk reads ahead no more than that room (a disk that read 8 MB
// ahead, in an 8 MB group, faulted the same pages in and out without end).
// Each run ends with a status well within the guard's minute.
TEST_F(CopiedInputTest, AnInputManyTimesASmallGroupEndsInAStatus) {
  // 48 MB: two tables of a million rows, keyed at random.
  std::mt19937 rng(11);
  const auto key = [&] { return "k" + n(static_cast<int>(rng() % 1000000)); };
  const auto value = [&] { return n(static_cast<int>(rng() % 1000000)); };
  writeFile(made,
            "Q(R, S)\n\nR(K, A, B)\n" +
                rowsOf(1000000, [&](int) { return key() + "," + value() + ",alma" + value(); }) +
                "\nS(K, C, D)\n" +
                rowsOf(1000000, [&](int) { return key() + ",dio" + value() + "," + value(); }));
  ASSERT_EQ(testing_util::runReljoiner({made, out}).exitStatus, 0);
  const std::string whole = readFile(out);
  for (const int mb : {8, 8, 8, 10, 12, 16}) {
    SCOPED_TRACE("under " + n(mb) + " MB");
    // The echo to the console is left out: a file there would be a second
    // output in the group.
    const auto run = copyInAndRun(mb, "/dev/null", 60);
    EXPECT_NE(run.exitStatus, 124) << "still running after a minute";
    ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == 4) << "status " << run.exitStatus;
    if (run.exitStatus == 0) {
      EXPECT_TRUE(testing_util::sameText(readFile(out), whole));
    } else {
      EXPECT_NE(run.err.find(": elfogyott a memoria "), std::string::npos) << run.err;
    }
  }
}

// An input through a pipe, twice the group's limit and more: held in memory
// it ran out while it was read; it goes to a temporary file beside the
// output once it passes a share of the memory, and is joined from there by
// way of the disk, with the exact output and nothing left in the folder.
TEST_F(CopiedInputTest, APipedInputLargerThanACgroupGoesByWayOfAFile) {
  std::mt19937 rng(12);
  const auto key = [&] { return "k" + n(static_cast<int>(rng() % 1000000)); };
  writeFile(made, "Q(R, S)\n\nR(K, A)\n" +
                      rowsOf(1000000, [&](int i) { return key() + ",alma" + n(i); }) +
                      "\nS(K, B)\n" + rowsOf(1000000, [&](int i) { return key() + "," + n(i); }));
  ASSERT_EQ(testing_util::runReljoiner({made, out}).exitStatus, 0);
  const std::string whole = readFile(out);
  for (const int mb : {16, 24, 32}) {
    SCOPED_TRACE("under " + n(mb) + " MB");
    ASSERT_TRUE(group.limit(static_cast<long long>(mb) << 20));
    fs::remove(out);
    const auto run = shell(
        group.inside("/bin/sh -c " + quoted("cat \"$1\" | \"$2\" /dev/stdin \"$3\" >/dev/null") +
                     " sh " + quoted(made) + " " + quoted(reljoinerBinary()) + " " + quoted(out)));
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(testing_util::sameText(readFile(out), whole));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);
  }
}

// An output folder in memory (a tmpfs) under a group holds the output in
// the group's memory, where no page is ever written back: a run that took
// its budget as if they were was killed as it wrote them. Now each run ends
// with the exact output, or with status 4, the memory message and a note
// that the folder is memory, and makes no temporary file there (one would
// only hold in memory what did not fit).
TEST_F(CopiedInputTest, AnOutputFolderInMemoryCountsAsMemory) {
  if (!fs::is_directory("/dev/shm") ||
      readFile("/proc/self/mounts").find(" /dev/shm tmpfs ") == std::string::npos) {
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  }
  const std::string shm = "/dev/shm/reljoiner-test-" + n(::getpid());
  ASSERT_TRUE(fs::create_directory(shm));
  struct Removed {
    std::string path;
    ~Removed() { fs::remove_all(path); }
  } removed{shm};
  const std::string inMemory = shm + "/out.txt";
  const std::string console = tmp.file("console.txt");
  // 12 MB in, 24 MB out: a join that goes by way of the disk from a folder
  // on one under 20 MB.
  const int rows = 300000;
  writeFile(made,
            "Q(R, S)\n\nR(K, A, B)\n" +
                rowsOf(rows, [&](int i) { return "k" + n(i * 7 % rows) + "," + n(i) + ",a"; }) +
                "\nS(K, C)\n" + rowsOf(rows, [&](int i) { return "k" + n(i) + ",c" + n(i); }));
  ASSERT_EQ(testing_util::runReljoiner({made, out}).exitStatus, 0);
  const std::string whole = readFile(out);
  const std::string note = "reljoiner: " + inMemory + ": megjegyzes: a(z) \"" + shm +
                           "\" mappa a memoriaban van, igy a kimenet is a memoriat foglalja, es "
                           "ideiglenes fajl sem keszulhet benne\n";
  bool completed = false;
  bool refused = false;
  for (const int mb : {16, 20, 28, 36, 48, 64, 96}) {
    SCOPED_TRACE("under " + n(mb) + " MB");
    ASSERT_TRUE(group.limit(static_cast<long long>(mb) << 20));
    fs::remove(in);
    fs::remove(inMemory);
    const auto run = shell(group.inside(
        "/bin/sh -c " + quoted("cp \"$1\" \"$2\" && exec \"$3\" \"$2\" \"$4\" >\"$5\"") + " sh " +
        quoted(made) + " " + quoted(in) + " " + quoted(reljoinerBinary()) + " " + quoted(inMemory) +
        " " + quoted(console)));
    expectStatusNotSignal(run, whole, readFile(inMemory), readFile(console));
    EXPECT_EQ(run.err.find("ideiglenes fajlokon at"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("ideiglenes fajlokban"), std::string::npos) << run.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(shm), fs::directory_iterator()), 1);
    if (run.exitStatus == 4) {
      EXPECT_NE(run.err.find(note), std::string::npos) << run.err;
    }
    completed = completed || run.exitStatus == 0;
    refused = refused || run.exitStatus == 4;
  }
  EXPECT_TRUE(completed);
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace reljoiner
