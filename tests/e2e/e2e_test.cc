// Runs the built program and compares its standard output, output file and
// exit status byte for byte with what is expected. The expectations are the
// Linux bytes; on Windows every line break written is "\r\n"
// (platformText).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_files.h"

namespace reljoiner {
namespace {

namespace fs = std::filesystem;
using testing_util::platformText;
using testing_util::readFile;
using testing_util::replaced;
using testing_util::runReljoiner;
using testing_util::sourceDir;
using testing_util::TempDir;
using testing_util::writeFile;

const std::string kUsage =
    "Helytelen hasznalat! Helyesen: reljoiner.exe <infile_name> <outfile_name>\n";
const std::string kNoInput = "Az inputfajl nem elerheto!\n";
const std::string kNoOutput = "Az outputfajlt nem lehet letrehozni!\n";

// tests/e2e/cases/NAME/ holds input, expected_output, expected_stdout and
// expected_status, and expected_stderr where the run has diagnostics to
// show (the input's path written INPUT).
TEST(EndToEndTest, GoldenCases) {
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(sourceDir() / "tests/e2e/cases")) {
    const fs::path dir = entry.path();
    SCOPED_TRACE(dir.filename().string());
    ++seen;
    TempDir tmp;
    const std::string out = tmp.file("out.txt");
    const std::string in = (dir / "input").string();
    const auto run = runReljoiner({in, out});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(std::to_string(run.exitStatus) + "\n", readFile(dir / "expected_status"));
    EXPECT_EQ(run.out, platformText(readFile(dir / "expected_stdout")));
    EXPECT_EQ(readFile(out), platformText(readFile(dir / "expected_output")));
    const std::string err =
        fs::exists(dir / "expected_stderr") ? readFile(dir / "expected_stderr") : "";
    EXPECT_EQ(replaced(run.err, in, "INPUT"), platformText(err));
  }
  EXPECT_GT(seen, 0);
}

// examples/NAME.txt runs to examples/NAME.expected; the console shows the echo.
TEST(EndToEndTest, BundledExamples) {
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(sourceDir() / "examples")) {
    if (entry.path().extension() != ".txt") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++seen;
    TempDir tmp;
    const std::string out = tmp.file("out.txt");
    const auto run = runReljoiner({entry.path().string(), out});
    EXPECT_EQ(run.exitStatus, 0);
    const std::string expected = readFile(fs::path(entry.path()).replace_extension(".expected"));
    EXPECT_EQ(readFile(out), platformText(expected));
    EXPECT_EQ(run.out, platformText(readFile(entry.path()) + "\n"));
  }
  EXPECT_GT(seen, 0);
}

TEST(EndToEndTest, WrongArgumentCount) {
  TempDir tmp;
  const std::string in = (sourceDir() / "examples/example.txt").string();
  const std::vector<std::vector<std::string>> calls = {
      {}, {in}, {in, tmp.file("a"), tmp.file("b")}};
  for (const auto& args : calls) {
    SCOPED_TRACE(args.size());
    const auto run = runReljoiner(args);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, platformText(kUsage));
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));  // nothing was opened
}

// The output is created or emptied before the input is tried; where it held
// something (arguments the wrong way round empty the file meant as the
// input), standard error says how much, after the input's reason.
TEST(EndToEndTest, MissingInputStillCreatesTheOutput) {
  TempDir tmp;
  const std::string out = tmp.file("out.txt");
  const std::string emptied = "reljoiner: " + out +
                              ": megjegyzes: a kimeneti fajlban 12 bajt volt, a program "
                              "kiuritette; a bemenet az elso, a kimenet a masodik argumentum\n";
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "an output that held 12 bytes" : "a new output");
    if (held) writeFile(out, "old contents");
    const auto run = runReljoiner({tmp.file("missing.txt"), out});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, platformText(kNoInput));
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(fs::file_size(out), 0u);
    const bool told = run.err.find(platformText(emptied)) != std::string::npos;
    EXPECT_EQ(told, held) << run.err;
    fs::remove(out);
  }
}

// An old, longer output file is emptied before the new output is written.
TEST(EndToEndTest, ALongerOldOutputLeavesNothingBehind) {
  TempDir tmp;
  const fs::path in = sourceDir() / "examples/example.txt";
  const std::string out = tmp.file("out.txt");
  writeFile(out, std::string(1 << 20, 'x'));
  EXPECT_EQ(runReljoiner({in.string(), out}).exitStatus, 0);
  EXPECT_EQ(readFile(out), platformText(readFile(sourceDir() / "examples/example.expected")));
}

// A run that fails after opening its files leaves no old result behind that
// could pass for today's.
TEST(EndToEndTest, AFailedRunLeavesNoOldResult) {
  TempDir tmp;
  const std::string in = tmp.file("in.txt");
  writeFile(in, "no query here\n");
  const std::string out = tmp.file("out.txt");
  writeFile(out, "yesterday's result\n");
  const auto run = runReljoiner({in, out});
  EXPECT_EQ(run.exitStatus, 3);
  EXPECT_EQ(readFile(out), platformText("no query here\n\n"));
}

TEST(EndToEndTest, InputThatIsADirectory) {
  TempDir tmp;
  const auto run = runReljoiner({tmp.path().string(), tmp.file("out.txt")});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.out, platformText(kNoInput));
}

TEST(EndToEndTest, OutputThatCannotBeCreated) {
  TempDir tmp;
  const std::string in = (sourceDir() / "examples/example.txt").string();
  for (const std::string& out : {tmp.file("no/such/dir/out.txt"), tmp.path().string()}) {
    SCOPED_TRACE(out);
    const auto run = runReljoiner({in, out});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, platformText(kNoOutput));
  }
}

TEST(EndToEndTest, BothFilesBadReportsTheInput) {
  TempDir tmp;
  const auto run = runReljoiner({tmp.file("missing.txt"), tmp.file("no/dir/out.txt")});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.out, platformText(kNoInput));
}

TEST(EndToEndTest, OutputNamingTheInputLeavesItIntact) {
  TempDir tmp;
  const std::string in = tmp.file("in.txt");
  const std::string original = readFile(sourceDir() / "examples/example.txt");
  writeFile(in, original);
  fs::create_directory(tmp.path() / "sub");
  for (const std::string& out : {in, tmp.file("sub/../in.txt"), tmp.file("./in.txt")}) {
    SCOPED_TRACE(out);
    const auto run = runReljoiner({in, out});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, platformText(kNoOutput));
    EXPECT_EQ(readFile(in), original);
  }
}

}  // namespace
}  // namespace reljoiner
