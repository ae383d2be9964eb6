#include "cli/driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/messages.h"
#include "support/test_files.h"

namespace reljoiner {
namespace {

using testing_util::platformText;
using testing_util::readFile;
using testing_util::TempDir;
using testing_util::writeFile;

// Keeps what the program shows, and calls `atPause` at each pause.
class RecordingConsole : public Console {
 public:
  explicit RecordingConsole(std::function<void()> atPause = [] {}) : atPause_(std::move(atPause)) {}
  void write(std::string_view bytes) override { text.append(bytes); }
  void pause() override {
    ++pauses;
    atPause_();
  }

  std::string text;
  int pauses = 0;

 private:
  std::function<void()> atPause_;
};

int run(const std::string& in, const std::string& out, Console& console) {
  const std::vector<std::string> args = {"reljoiner", in, out};
  return runReljoiner(args, console);
}

// An old output longer than the new one is gone before the first byte of
// the run is written: at every pause the file holds a prefix of this run's
// output and nothing else, so a run stopped anywhere leaves nothing stale.
TEST(RunReljoinerTest, AnOldOutputIsGoneBeforeTheRunWrites) {
  const std::string input = "Q(R, S, T)\n\nR(A, B)\n1,x\n\nS(B, C)\nx,p\n\nT(C, D)\np,q\n";
  TempDir dir;
  const std::string in = dir.file("in.txt");
  const std::string out = dir.file("out.txt");
  writeFile(in, input);
  writeFile(out, std::string(100000, 'o') + "\nresult(A, B, C, D)\nold,old,old,old\n");
  std::vector<std::string> atPause;
  RecordingConsole console([&] { atPause.push_back(readFile(out)); });
  EXPECT_EQ(run(in, out, console), kExitOk);
  const std::string echo = platformText(input + "\n");
  const std::string whole = platformText(input + "\n\nresult(A, B, C, D)\n1,x,p,q\n");
  EXPECT_EQ(atPause, (std::vector<std::string>{echo, echo, whole}));
  EXPECT_EQ(readFile(out), whole);
}

// Each failure shows its message once, pauses once, and leaves nothing of
// an old output behind.
TEST(RunReljoinerTest, FailuresLeaveNoOldOutput) {
  struct Case {
    const char* what;
    std::string input;  // empty: no input file
    const char* message;
    int status;
  };
  const std::vector<Case> cases = {
      {"missing input", "", kInputMessage, kExitFile},
      {"malformed input", "Q(R, S)\n\nR(A)\na\n", kMalformedMessage, kExitMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string in = dir.file("in.txt");
    const std::string out = dir.file("out.txt");
    if (!c.input.empty()) writeFile(in, c.input);
    writeFile(out, std::string(100000, 'o'));
    RecordingConsole console;
    EXPECT_EQ(run(in, out, console), c.status);
    EXPECT_EQ(console.pauses, 1);
    const std::string echo = c.input.empty() ? "" : c.input + "\n";
    EXPECT_EQ(console.text, echo + c.message);
    EXPECT_EQ(readFile(out), platformText(echo));
  }
}

}  // namespace
}  // namespace reljoiner
