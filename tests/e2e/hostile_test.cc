// Inputs built to break a reader: each run must end, within its time limit,
// with a defined status and message, never with a signal or a hang, and the
// output file must hold what the status says.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/same_text.h"
#include "support/test_files.h"

namespace reljoiner {
namespace {

using testing_util::platformText;
using testing_util::readFile;
using testing_util::runReljoiner;
using testing_util::TempDir;
using testing_util::writeFile;

const std::string kMalformed = "Az inputfajl formatuma hibas!\n";

struct Outcome {
  int status;
  std::string out;  // the output file
  std::string console;
};

Outcome run(const TempDir& tmp, const std::string& input) {
  const std::string in = tmp.file("in.txt");
  const std::string out = tmp.file("out.txt");
  writeFile(in, input);
  const auto p = runReljoiner({in, out});
  EXPECT_FALSE(p.timedOut);
  EXPECT_EQ(p.signal, 0);
  // Standard error holds diagnostics only, each a line of its own.
  for (std::size_t at = 0; at < p.err.size(); at = p.err.find('\n', at) + 1) {
    EXPECT_EQ(p.err.compare(at, 11, "reljoiner: "), 0) << p.err;
    if (p.err.find('\n', at) == std::string::npos) break;
  }
  return {p.exitStatus, readFile(out), p.out};
}

std::string resultBlock(const std::string& output) {
  const auto at = output.rfind("\nresult(");
  return at == std::string::npos ? std::string() : output.substr(at + 1);
}

TEST(HostileInputTest, MalformedFormsFailCleanlyWithTheEchoKept) {
  const std::vector<std::string> inputs = {
      "Q(R, S",                                                   // the query never closes
      std::string(100000, 'Q') + "(" + std::string(100000, ','),  // nor here
      "Q(R, S)\n\nR(A, B)\n1,x\n2",                       // stops inside the first of two sections
      "Q(" + std::string(1000000, ',') + ")\nR(A)\na\n",  // a million tables named, one given
      "\xef\xbb\xbfQ",                                    // no parenthesis at all
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 40));
    TempDir tmp;
    const Outcome r = run(tmp, input);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, platformText(input + "\n"));
    EXPECT_EQ(r.console, platformText(input + "\n" + kMalformed));
  }
}

TEST(HostileInputTest, LastSectionCutShortIsStillARelation) {
  TempDir tmp;
  const Outcome r = run(tmp, "Q(R)\n\nR(A, B)\n1,x\n2");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(resultBlock(r.out), platformText("result(A, B)\n1,x\n2,\n"));
}

TEST(HostileInputTest, ZeroAndFfBytesAndAMegabyteLine) {
  TempDir tmp;
  const std::string big(1 << 20, '\xff');
  const std::string zeros("\0\0", 2);
  const std::string odd("\xff\0z", 3);
  const Outcome r = run(
      tmp, "Q(R, S)\n\nR(K, A)\n" + zeros + "," + big + "\n\nS(K, B)\n" + zeros + "," + odd + "\n");
  EXPECT_EQ(r.status, 0);
  // Compared as a whole: a megabyte of difference is no use on the screen.
  EXPECT_TRUE(resultBlock(r.out) ==
              platformText("result(K, A, B)\n" + zeros + "," + big + "," + odd + "\n"));
}

TEST(HostileInputTest, HundredThousandColumns) {
  constexpr int kCols = 100000;
  std::string header = "K";
  std::string row = "k";
  for (int c = 1; c < kCols; ++c) {
    header += ", C" + std::to_string(c);
    row += "," + std::to_string(c);
  }
  TempDir tmp;
  const Outcome r = run(tmp, "Q(R, S)\n\nR(" + header + ")\n" + row + "\n\nS(K, Z)\nk,z\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(resultBlock(r.out), platformText("result(" + header + ", Z)\n" + row + ",z\n"));
}

TEST(HostileInputTest, AThousandTablesOnOneKey) {
  constexpr int kTables = 1000;
  std::string input = "Q(";
  std::string names = "K";
  std::string row1 = "1";
  for (int t = 0; t < kTables; ++t) input += (t ? ", T" : "T") + std::to_string(t);
  input += ")\n";
  for (int t = 0; t < kTables; ++t) {
    const std::string c = "C" + std::to_string(t);
    input += "\nT(K, " + c + ")\n1," + std::to_string(t) + "\n2,x\n";
    names += ", " + c;
    row1 += "," + std::to_string(t);
  }
  TempDir tmp;
  const Outcome r = run(tmp, input);
  EXPECT_EQ(r.status, 0);
  std::string row2 = "2";
  for (int t = 0; t < kTables; ++t) row2 += ",x";
  EXPECT_EQ(resultBlock(r.out),
            platformText("result(" + names + ")\n" + row1 + "\n" + row2 + "\n"));
}

// Each join of a fold costs what its own rows cost, not what the tables
// before it hold: 100,000 one-row tables end well inside the time limit.
TEST(HostileInputTest, AHundredThousandOneRowTables) {
  constexpr int kTables = 100000;
  std::string input = "Q(T";
  for (int t = 1; t < kTables; ++t) input += ", T";
  input += ")\n";
  std::string names = "K";
  std::string row = "1";
  for (int t = 0; t < kTables; ++t) {
    const std::string v = std::to_string(t);
    input += "\nT(K, V" + v + ")\n1," + v + "\n";
    names += ", V" + v;
    row += "," + v;
  }
  TempDir tmp;
  const Outcome r = run(tmp, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(testing_util::sameText(resultBlock(r.out),
                                     platformText("result(" + names + ")\n" + row + "\n")));
}

TEST(HostileInputTest, RandomBinaryFilesEndDefined) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20; ++i) {
    std::string input(static_cast<std::size_t>(rng() % 70000), '\0');
    for (char& ch : input) ch = static_cast<char>(rng());
    // Some of them get the brackets that make the reader go further.
    if (i % 2 == 1) input.insert(input.size() / 3, "Q(R, S)\n\nR(A)\n");
    SCOPED_TRACE(i);
    TempDir tmp;
    const Outcome r = run(tmp, input);
    EXPECT_TRUE(r.status == 0 || r.status == 3) << r.status;
    // Whatever the outcome, the output opens with the whole echo.
    EXPECT_GT(r.out.size(), input.size() - std::count(input.begin(), input.end(), '\r'));
  }
}

}  // namespace
}  // namespace reljoiner
