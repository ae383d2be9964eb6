// End-to-end cases that need POSIX: pipes, links, devices, permissions,
// resource limits, and another process changing the input mid-run.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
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
using testing_util::runReljoiner;
using testing_util::sourceDir;
using testing_util::TempDir;
using testing_util::writeFile;

const std::string kNoInput = "Az inputfajl nem elerheto!\n";
const std::string kNoOutput = "Az outputfajlt nem lehet letrehozni!\n";
const std::string kWriteFailed = "Az outputfajl irasa nem sikerult!\n";
const std::string kNoMemory = "Nincs eleg memoria a feldolgozashoz!\n";

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Runs a shell command line, with standard input from /dev/null.
ProcessResult shell(const std::string& command) { return runProcess({"/bin/sh", "-c", command}); }

// A query over one-column tables T0(C0), T1(C1), ... of the given numbers
// of rows ("x0", "x1", ...): no two share a column, so the result is their
// cross product.
std::string crossProductInput(const std::vector<int>& rows) {
  std::string input = "Q(";
  for (std::size_t t = 0; t < rows.size(); ++t) input += (t ? ", T" : "T") + std::to_string(t);
  input += ")\n";
  for (std::size_t t = 0; t < rows.size(); ++t) {
    input += "\nT" + std::to_string(t) + "(C" + std::to_string(t) + ")\n";
    for (int i = 0; i < rows[t]; ++i) input += "x" + std::to_string(i) + "\n";
  }
  return input;
}

std::string example() { return (sourceDir() / "examples/example.txt").string(); }
std::string exampleExpected() { return readFile(sourceDir() / "examples/example.expected"); }

TEST(PosixEndToEndTest, InputFromAPipeEmptiesALongerOldOutput) {
  TempDir tmp;
  const std::string out = tmp.file("out.txt");
  writeFile(out, std::string(1 << 20, 'x'));
  const auto run = shell("cat " + quoted(example()) + " | " + quoted(reljoinerBinary()) +
                         " /dev/stdin " + quoted(out) + " >/dev/null");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(readFile(out), exampleExpected());
}

TEST(PosixEndToEndTest, OutputThroughALinkToTheInputLeavesItIntact) {
  TempDir tmp;
  const std::string in = tmp.file("in.txt");
  const std::string original = readFile(example());
  writeFile(in, original);
  fs::create_symlink(in, tmp.file("link.txt"));
  fs::create_hard_link(in, tmp.file("hard.txt"));
  for (const auto& [input, output] : std::vector<std::pair<std::string, std::string>>{
           {in, tmp.file("link.txt")}, {in, tmp.file("hard.txt")}, {tmp.file("link.txt"), in}}) {
    SCOPED_TRACE(input + " -> " + output);
    const auto run = runReljoiner({input, output});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, kNoOutput);
    EXPECT_EQ(readFile(in), original);
  }
}

// A file its user may write but not read, named as both files: it is the
// input, so it is never emptied.
TEST(PosixEndToEndTest, AnUnreadableInputNamedAsTheOutputIsKept) {
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms::all);
  const std::string file = tmp.file("f.txt");
  writeFile(file, readFile(example()));
  ::chmod(file.c_str(), 0222);
  if (::geteuid() == 0) ::chown(file.c_str(), 65534, 65534);
  const auto run = runReljoiner({file, file}, {.unprivileged = true});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.out, kNoInput);
  EXPECT_EQ(readFile(file), readFile(example()));
}

TEST(PosixEndToEndTest, FullDiskIsAFailureNotASuccess) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const auto run = runReljoiner({example(), "/dev/full"});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.out, readFile(example()) + "\n" + kWriteFailed);
}

// Odd standard streams: a console pipe whose reader is gone must not stop the
// run; streams closed at start must not be taken for the output file (the
// echo would land in it twice).
TEST(PosixEndToEndTest, OddStandardStreams) {
  for (const std::string streams : {" </dev/null | true", " <&- >&- 2>&-"}) {
    SCOPED_TRACE(streams);
    TempDir tmp;
    const std::string out = tmp.file("out.txt");
    const auto run =
        shell(quoted(reljoinerBinary()) + " " + quoted(example()) + " " + quoted(out) + streams);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(readFile(out), exampleExpected());
  }
}

// Diagnostics go to standard error and nothing depends on them: with it
// closed, full or a pipe whose reader is gone, a run with slips to tell of
// writes the same console, output file and status.
TEST(PosixEndToEndTest, AStandardErrorThatFailsChangesNothing) {
  TempDir tmp;
  const std::string input = "Q(R, T)\n\nR(A, B)\n1\n1,2,3\n\nS(B)\n2\n";
  const std::string in = tmp.file("in.txt");
  writeFile(in, input);
  const std::string expected = input + "\n\nresult(A, B)\n1,2\n";
  for (const std::string err : {"", " 2>&-", " 2>/dev/full", " 2>&1 >/dev/null | true"}) {
    SCOPED_TRACE(err);
    const std::string out = tmp.file("out.txt");
    const std::string console = tmp.file("console");
    const auto run = shell("exec 3>" + quoted(console) + "; " + quoted(reljoinerBinary()) + " " +
                           quoted(in) + " " + quoted(out) + " >&3" + err);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(readFile(out), expected);
    if (err.find("| true") == std::string::npos) {
      EXPECT_EQ(readFile(console), input + "\n");
    }
  }
}

// Under a memory limit, a fold whose middle join is a cross product many
// times the memory (6 million rows, where a level's bookkeeping alone would
// take several hundred MB) goes a join at a time by way of the disk, and
// gives the unlimited run's output; an input that never ends ends with the
// message and status 4, the output empty.
TEST(PosixEndToEndTest, OutOfMemoryIsAMessageNotACrash) {
  if (testing_util::kSanitized) GTEST_SKIP() << "the sanitizers need more address space";
  TempDir tmp;
  std::string input = "Q(T0, T1, T2)\n\nT0(C0, K)\n";
  for (int i = 0; i < 2000; ++i) input += "x" + std::to_string(i) + "," + std::to_string(i) + "\n";
  input += "\nT1(C1)\n";
  for (int i = 0; i < 3000; ++i) input += "y" + std::to_string(i) + "\n";
  input += "\nT2(K, C2)\n1999,z\n";
  const std::string in = tmp.file("in.txt");
  writeFile(in, input);
  const std::string out = tmp.file("out.txt");
  ASSERT_EQ(runReljoiner({in, out}).exitStatus, 0);
  const std::string whole = readFile(out);
  const std::string limit = "ulimit -v 200000; exec " + quoted(reljoinerBinary()) + " ";
  const auto cross = shell(limit + quoted(in) + " " + quoted(out) + " >" + tmp.file("console"));
  EXPECT_EQ(cross.exitStatus, 0) << cross.err;
  EXPECT_NE(cross.err.find("egyenkent keszulnek"), std::string::npos) << cross.err;
  EXPECT_TRUE(testing_util::sameText(readFile(out), whole));

  // A file too large for a limit of 20 MB of address space runs out while
  // it is read, with nothing left to say so but what was set aside.
  const std::string large = tmp.file("large.txt");
  writeFile(large, "Q(R)\n\nR(A)\n" + std::string(30 << 20, 'x') + "\n");
  const auto tight = shell("ulimit -v 20000; exec " + quoted(reljoinerBinary()) + " " +
                           quoted(large) + " " + quoted(out));
  EXPECT_EQ(tight.exitStatus, 4);
  EXPECT_EQ(tight.out, kNoMemory);
  EXPECT_EQ(tight.err, "reljoiner: " + large + ": elfogyott a memoria a bemenet olvasasa kozben\n");

  const auto endless = shell(limit + "/dev/zero " + quoted(out));
  EXPECT_EQ(endless.exitStatus, 4);
  EXPECT_EQ(endless.out, kNoMemory);
  EXPECT_EQ(endless.err, "reljoiner: /dev/zero: elfogyott a memoria a bemenet olvasasa kozben\n");
  EXPECT_EQ(fs::file_size(out), 0u);
}

// Where no second thread can be had (a process limit; a container's pids
// limit binds root too), the work of the second thread is done on the first:
// the same output, the same status, no abort. A fold of the whole, a fold
// streamed through three joins and a cross product all use two threads.
TEST(PosixEndToEndTest, WithoutASecondThreadTheRunIsTheSame) {
  if (testing_util::kSanitized) GTEST_SKIP() << "the leak checker needs a thread of its own";
  std::string chain = "Q(R, S, T)\n\nR(L, K)\n";
  for (int i = 0; i < 20000; ++i) chain += std::to_string(i) + "," + std::to_string(i % 97) + "\n";
  chain += "\nS(K, V)\n";
  for (int i = 0; i < 300; ++i) chain += std::to_string(i % 101) + ",v" + std::to_string(i) + "\n";
  chain += "\nT(V, W)\n";
  for (int i = 0; i < 40; ++i) chain += "v" + std::to_string(i) + ",w\n";
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms::all);
  for (const std::string& input :
       {readFile(example()), chain, crossProductInput({5000, 30}), crossProductInput({3, 3, 3})}) {
    const std::string in = tmp.file("in.txt");
    writeFile(in, input);
    const std::string freeOut = tmp.file("free.txt");
    const std::string limitedOut = tmp.file("limited.txt");
    const auto free = runReljoiner({in, freeOut});
    ASSERT_EQ(free.exitStatus, 0);
    // A user id of the test's own, so that no one else's processes count.
    const auto limited = runReljoiner(
        {in, limitedOut}, {.unprivileged = true, .unprivilegedUser = 64999, .processLimit = 1});
    EXPECT_EQ(limited.exitStatus, 0);
    EXPECT_EQ(limited.signal, 0);
    EXPECT_EQ(limited.out, free.out);
    EXPECT_TRUE(testing_util::sameText(readFile(limitedOut), readFile(freeOut)));
    fs::remove(limitedOut);
  }
}

// However short memory is, a run ends with its status, never a signal: a
// complete output, or the memory message (status 4) with a prefix of the
// output and the line that says where it ran out. Swept across the limits where memory runs out at
// start-up, while the tables are read, and in each join, and where the second thread's stack no
// longer fits.
TEST(PosixEndToEndTest, EveryMemoryLimitEndsInAStatus) {
  if (testing_util::kSanitized) GTEST_SKIP() << "the sanitizers need more address space";
  std::string chain = "Q(R, S, T)\n\nR(L, K)\n";
  for (int i = 0; i < 60000; ++i) chain += std::to_string(i) + "," + std::to_string(i % 997) + "\n";
  chain += "\nS(K, V)\n";
  for (int i = 0; i < 3000; ++i)
    chain += std::to_string(i % 1013) + ",v" + std::to_string(i) + "\n";
  chain += "\nT(V, W)\n";
  for (int i = 0; i < 300; ++i) chain += "v" + std::to_string(i) + ",w" + std::to_string(i) + "\n";
  TempDir tmp;
  for (const std::string& input : {readFile(example()), chain}) {
    const std::string in = tmp.file("in.txt");
    writeFile(in, input);
    const std::string out = tmp.file("out.txt");
    ASSERT_EQ(runReljoiner({in, out}).exitStatus, 0);
    const std::string whole = readFile(out);
    for (int mb = 2; mb <= 120; mb += 2) {
      SCOPED_TRACE(std::to_string(mb) + " MB, " + std::to_string(input.size()) + " bytes of input");
      const auto run =
          shell("ulimit -v " + std::to_string(mb * 1024) + "; exec " + quoted(reljoinerBinary()) +
                " " + quoted(in) + " " + quoted(out) + " >" + quoted(tmp.file("console")));
      // Below a few MB the system cannot even load the program (its
      // libraries, or its threads' storage: the loader's message either way).
      if (run.exitStatus == 127 && (run.err.find("loading shared libraries") != std::string::npos ||
                                    run.err.find("cannot allocate TLS") != std::string::npos)) {
        continue;
      }
      ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == 4)
          << "status " << run.exitStatus << ", signal " << run.signal << ": " << run.err;
      const std::string written = readFile(out);
      if (run.exitStatus == 0) {
        EXPECT_TRUE(testing_util::sameText(written, whole));
      } else {
        EXPECT_TRUE(whole.compare(0, written.size(), written) == 0);
        const std::string console = readFile(tmp.file("console"));
        EXPECT_EQ(console.substr(console.size() - std::min(console.size(), kNoMemory.size())),
                  kNoMemory);
        // And where it ran out, on standard error, however little was left.
        EXPECT_NE(run.err.find("reljoiner: " + in + ": elfogyott a memoria "), std::string::npos)
            << run.err;
      }
    }
  }
}

// A header of very many columns over short rows: memory follows the input
// and the result, not rows times columns (the probe holds the key of each
// row in flight, and a row whole only once it matches). Both sides are
// 200,000 columns wide under a 300 MB limit; each used to need gigabytes.
TEST(PosixEndToEndTest, WideHeadersOverShortRowsStayWithinMemory) {
  if (testing_util::kSanitized) GTEST_SKIP() << "the sanitizers need more address space";
  std::string names;
  for (int c = 1; c < 200000; ++c) names += ", c" + std::to_string(c);
  std::string wideLeft = "Q(L, R)\n\nL(K" + names + ")\n";
  for (int i = 0; i < 3000; ++i) wideLeft += std::to_string(i) + "\n";
  wideLeft += "\nR(K, V)\n1000,v\n";
  std::string wideRight = "Q(L, R)\n\nL(K, A)\n";
  for (int i = 0; i < 80; ++i) wideRight += std::to_string(i) + ",a\n";
  wideRight += "\nR(K" + names + ")\n";
  for (int i = 0; i < 80; ++i) wideRight += std::to_string(i * 2) + "\n";
  const std::string empties(199999, ',');
  struct Case {
    std::string input;
    std::string lastRow;  // the result's last line
    std::size_t rows;     // the result's rows
  };
  for (const Case& c : {Case{wideLeft, "1000" + empties + ",v\n", 1},
                        Case{wideRight, "78,a" + empties + "\n", 40}}) {
    TempDir tmp;
    const std::string in = tmp.file("in.txt");
    writeFile(in, c.input);
    const std::string out = tmp.file("out.txt");
    const auto run = shell("ulimit -v 300000; exec " + quoted(reljoinerBinary()) + " " +
                           quoted(in) + " " + quoted(out) + " >/dev/null");
    EXPECT_EQ(run.exitStatus, 0);
    const std::string written = readFile(out);
    const std::size_t block = written.find("\nresult(");
    ASSERT_NE(block, std::string::npos);
    std::size_t lines = 0;
    for (std::size_t at = block + 1; at < written.size(); ++at) lines += written[at] == '\n';
    EXPECT_EQ(lines, 1 + c.rows);
    EXPECT_TRUE(written.size() >= c.lastRow.size() &&
                written.compare(written.size() - c.lastRow.size(), c.lastRow.size(), c.lastRow) ==
                    0);
  }
}

// A file size limit refuses a write: that is a failed write (status 2 and its
// message), not the end of the process by SIGXFSZ.
TEST(PosixEndToEndTest, AFileSizeLimitIsAFailedWrite) {
  TempDir tmp;
  std::string input = "Q(R)\n\nR(A)\n";
  for (int i = 0; i < 20000; ++i) input += std::to_string(i) + "\n";
  const std::string in = tmp.file("in.txt");
  writeFile(in, input);
  const std::string out = tmp.file("out.txt");
  writeFile(out, std::string(300000, 'o'));
  // 64 blocks: 32 KB (dash) or 64 KB (bash), either way less than the input;
  // the limit binds the program alone, not what keeps its console's end.
  const auto run = shell("{ ulimit -f 64; " + quoted(reljoinerBinary()) + " " + quoted(in) + " " +
                         quoted(out) + "; echo $? >" + quoted(tmp.file("status")) +
                         "; } | tail -c 100 >" + quoted(tmp.file("console")));
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(readFile(tmp.file("status")), "2\n");
  const std::string console = readFile(tmp.file("console"));
  EXPECT_EQ(console.substr(console.size() - std::min(console.size(), kWriteFailed.size() + 8)),
            "\n19999\n\n" + kWriteFailed);
  const std::string written = readFile(out);
  EXPECT_LT(written.size(), input.size());
  EXPECT_TRUE(input.compare(0, written.size(), written) == 0);
}

// Runs the program on `input` under a 600 MB address-space limit, writing
// into a pipe whose reader keeps the first 64 MB (in `head`) and then stops,
// which ends the run as a failed write.
struct PipedRun {
  ProcessResult run;
  std::string head;
  std::string fifo;  // the output's path
};
PipedRun runIntoShortPipe(const std::string& input) {
  TempDir tmp;
  const std::string in = tmp.file("in.txt");
  writeFile(in, input);
  const std::string fifo = tmp.file("out.fifo");
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  PipedRun piped;
  piped.fifo = fifo;
  piped.run = shell("(head -c 64000000 " + quoted(fifo) + " >" + quoted(tmp.file("head")) +
                    ") & ulimit -v 600000; " + quoted(reljoinerBinary()) + " " + quoted(in) + " " +
                    quoted(fifo) + " >/dev/null; status=$?; wait; exit $status");
  piped.head = readFile(tmp.file("head"));
  return piped;
}

// The warning a run into a short pipe gives, before its first join, for
// that join's cross product of C0's and C1's rows: `sizes` "L x R = P".
std::string firstJoinToldAsCrossProduct(const PipedRun& piped, const std::string& line,
                                        const std::string& sizes) {
  const std::string in = piped.fifo.substr(0, piped.fifo.rfind('/')) + "/in.txt";
  return "reljoiner: " + in + ":" + line +
         ": figyelmeztetes: a(z) 1. illesztesnek nincs kozos oszlopa: Descartes-szorzat, " + sizes +
         " sor (bal oldal: \"C0\"; jobb oldal: \"C1\")\n";
}

// The last join streams: a cross product far larger than the memory limit
// (about 2.4 GB of result) goes out at the writer's pace.
TEST(PosixEndToEndTest, TheLastJoinStreamsWithinAMemoryLimit) {
  if (testing_util::kSanitized) GTEST_SKIP() << "the sanitizers need more address space";
  const PipedRun piped = runIntoShortPipe(crossProductInput({4096, 50000}));
  EXPECT_EQ(piped.run.exitStatus, 2);
  // The cross product is told before the join, so before the failure too.
  EXPECT_EQ(piped.run.err, firstJoinToldAsCrossProduct(piped, "4101", "4096 x 50000 = 204800000") +
                               "reljoiner: " + piped.fifo + ": Broken pipe\n");
  EXPECT_EQ(piped.head.size(), 64000000u);
}

// A longer first table is streamed through every join: a middle join that
// multiplies its rows (a cross product, 400 million rows) holds a few
// thousand of them at a time, and its result goes out at the writer's pace.
TEST(PosixEndToEndTest, AMiddleJoinStreamsWithinAMemoryLimit) {
  if (testing_util::kSanitized) GTEST_SKIP() << "the sanitizers need more address space";
  const std::string input = crossProductInput({20000, 20000, 1});
  const PipedRun piped = runIntoShortPipe(input);
  EXPECT_EQ(piped.run.exitStatus, 2);
  EXPECT_EQ(piped.run.err,
            firstJoinToldAsCrossProduct(piped, "20005", "20000 x 20000 = 400000000") +
                "reljoiner: " + piped.fifo + ": Broken pipe\n");
  ASSERT_EQ(piped.head.size(), 64000000u);
  // The result's rows in the fold's order: T0's first row with each of T1's.
  const std::string block = input + "\n\nresult(C0, C1, C2)\nx0,x0,x0\nx0,x1,x0\nx0,x2,x0\n";
  EXPECT_TRUE(piped.head.compare(0, block.size(), block) == 0);
}

// Another process cuts the input short, or rewrites it in place, while the
// program is held in the middle of its run (its echo waits on a full pipe):
// no crash and no hang, but the input message and status 2.
TEST(PosixEndToEndTest, TheInputChangingUnderneathIsAnInputFailure) {
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut short" : "rewritten");
    TempDir tmp;
    std::string input = "Q(R, S)\n\nR(K, A)\n";
    for (int i = 0; i < 100000; ++i) input += std::to_string(i) + ",a\n";
    input += "\nS(K, B)\n";
    for (int i = 0; i < 100000; ++i) input += std::to_string(i) + ",b\n";
    const std::string in = tmp.file("in.txt");
    writeFile(in, input);
    const std::string fifo = tmp.file("out.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string change =
        cut ? ": >" + quoted(in)
            : "head -c " + std::to_string(input.size()) + " /dev/zero 1<>" + quoted(in);
    // The shell holds the pipe open at both ends (fd 3), so that the program
    // can open it and fill it; a reader drains it once the input changed.
    const auto run = shell("exec 3<>" + quoted(fifo) + "; " + quoted(reljoinerBinary()) + " " +
                           quoted(in) + " " + quoted(fifo) + " >" + quoted(tmp.file("console")) +
                           " & pid=$!; sleep 1; " + change + "; cat " + quoted(fifo) +
                           " >/dev/null & reader=$!; wait $pid; status=$?; exec 3>&-;" +
                           " kill $reader 2>/dev/null; exit $status");
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.err, "reljoiner: " + in + ": a fajl megvaltozott, mikozben a program olvasta\n");
    const std::string console = readFile(tmp.file("console"));
    EXPECT_EQ(console.substr(console.size() - kNoInput.size()), kNoInput);
  }
}

// A file name is shown as input text is: an escape sequence in it (one that
// sets the window title) reaches standard error as text, not as an escape.
TEST(PosixEndToEndTest, AFileNameCannotDriveTheTerminal) {
  TempDir tmp;
  const std::string missing = tmp.file("x\x1b]0;T\x07\n\xc2\x9by");
  const auto run = runReljoiner({missing, tmp.file("out.txt")});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.err.find('\x07'), std::string::npos);
  EXPECT_NE(run.err.find("x\\x1b]0;T\\x07\\x0a\\xc2\\x9by: "), std::string::npos) << run.err;
  // One line.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
}

// A late table keyed on many earlier ones costs what the input and the
// result hold: each level of the fold keeps a few references a row, however
// many tables a later join keys on (these shapes took gigabytes, as the
// square of their tables, and minutes). Run under a 400 MB limit.
TEST(PosixEndToEndTest, ALateTableKeyedOnManyTablesStaysLinear) {
  if (testing_util::kSanitized) GTEST_SKIP() << "the sanitizers need more address space";
  constexpr int kTables = 4000;
  // K one-row tables over columns of their own, then one table over all of
  // their columns.
  std::string star = "Q(";
  for (int i = 0; i <= kTables * 5; ++i) star += (i ? ", T" : "T") + std::to_string(i);
  star += ")\n";
  std::string all;
  std::string row;
  for (int i = 0; i < kTables * 5; ++i) {
    star +=
        "\nT" + std::to_string(i) + "(A" + std::to_string(i) + ")\nv" + std::to_string(i) + "\n";
    all += (i ? ", A" : "A") + std::to_string(i);
    row += (i ? ",v" : "v") + std::to_string(i);
  }
  star += "\nL(" + all + ")\n" + row + "\n";
  // K tables of 100 rows joined on one column, then a table that meets an
  // attribute of each.
  std::string late = "Q(";
  for (int i = 0; i <= kTables; ++i) late += (i ? ", T" : "T") + std::to_string(i);
  late += ")\n";
  all.clear();
  for (int i = 0; i < kTables; ++i) {
    late += "\nT" + std::to_string(i) + "(K, A" + std::to_string(i) + ")\n";
    for (int r = 0; r < 100; ++r) {
      late += std::to_string(r) + ",a" + std::to_string(i) + "_" + std::to_string(r) + "\n";
    }
    all += (i ? ", A" : "A") + std::to_string(i);
  }
  late += "\nL(" + all + ")\n";
  std::string lastRow;
  for (int r = 0; r < 100; r += 99) {
    std::string line;
    for (int i = 0; i < kTables; ++i) {
      line += (i ? ",a" : "a") + std::to_string(i) + "_" + std::to_string(r);
    }
    late += line + "\n";
    lastRow = std::to_string(r) + "," + line + "\n";
  }
  struct Case {
    const char* what;
    std::string input;
    std::string lastLine;  // the result's last line
  };
  for (const Case& c : {Case{"star", star, row + "\n"}, Case{"late", late, lastRow}}) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string in = tmp.file("in.txt");
    writeFile(in, c.input);
    const std::string out = tmp.file("out.txt");
    const auto run = shell("ulimit -v 400000; exec " + quoted(reljoinerBinary()) + " " +
                           quoted(in) + " " + quoted(out) + " >/dev/null");
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string written = readFile(out);
    ASSERT_GE(written.size(), c.lastLine.size());
    EXPECT_TRUE(
        written.compare(written.size() - c.lastLine.size(), c.lastLine.size(), c.lastLine) == 0);
  }
}

// A small stack limit (ulimit -s 32) is no signal: what the stack holds is
// bounded and small (a streamed fold nests a probe per join, each on the
// heap), and the threads the program starts get a stack of their own size
// rather than the process's limit. A file and a pipe, a fold of the whole
// and a streamed one of six tables.
TEST(PosixEndToEndTest, ASmallStackIsNoSignal) {
  if (testing_util::kSanitized) GTEST_SKIP() << "the sanitizers' frames are larger";
  std::string chain = "Q(T0, T1, T2, T3, T4, T5)\n\nT0(A, K1)\n";
  for (int i = 0; i < 20000; ++i) chain += std::to_string(i) + "," + std::to_string(i % 50) + "\n";
  for (int t = 1; t < 6; ++t) {
    chain += "\nT" + std::to_string(t) + "(K" + std::to_string(t) + ", K" + std::to_string(t + 1) +
             ")\n";
    for (int i = 0; i < 50; ++i) chain += std::to_string(i) + "," + std::to_string(i) + "\n";
  }
  TempDir tmp;
  for (const std::string& input : {readFile(example()), chain}) {
    const std::string in = tmp.file("in.txt");
    writeFile(in, input);
    const std::string out = tmp.file("out.txt");
    ASSERT_EQ(runReljoiner({in, out}).exitStatus, 0);
    const std::string whole = readFile(out);
    for (const std::string& from : {quoted(in), "/dev/stdin <" + quoted(in)}) {
      SCOPED_TRACE(from);
      const auto run = shell("ulimit -s 32; exec " + quoted(reljoinerBinary()) + " " + from + " " +
                             quoted(out) + " >/dev/null");
      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.exitStatus, 0) << run.err;
      EXPECT_TRUE(testing_util::sameText(readFile(out), whole));
    }
  }
}

}  // namespace
}  // namespace reljoiner
