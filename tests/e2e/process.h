#ifndef RELJOINER_TESTS_E2E_PROCESS_H_
#define RELJOINER_TESTS_E2E_PROCESS_H_

// Helpers for tests that run the built program: a scratch directory and a
// child process with its standard output captured and a time limit, so a
// hang fails the test instead of blocking it.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace reljoiner::testing_util {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);

struct ProcessResult {
  int exitStatus = -1;  // the exit status, or -1 when the child did not exit normally
  int signal = 0;       // the signal that ended the child, if any
  bool timedOut = false;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `args` (args[0] is the program) with standard input from /dev/null.
ProcessResult runProcess(const std::vector<std::string>& args,
                         std::chrono::seconds timeout = std::chrono::seconds(60));

// The program under test, with the given arguments after its name.
ProcessResult runReljoiner(const std::vector<std::string>& args,
                           std::chrono::seconds timeout = std::chrono::seconds(60));

}  // namespace reljoiner::testing_util

#endif  // RELJOINER_TESTS_E2E_PROCESS_H_
