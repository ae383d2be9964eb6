#ifndef RELJOINER_TESTS_SUPPORT_PROCESS_H_
#define RELJOINER_TESTS_SUPPORT_PROCESS_H_

// Runs a program as a child process with its standard output and error
// captured and a time limit, so that a hang fails the test instead of
// blocking it. One implementation per platform (process_posix.cc,
// process_windows.cc).

#include <chrono>
#include <string>
#include <vector>

namespace reljoiner::testing_util {

struct ProcessResult {
  int exitStatus = -1;  // the exit status, or -1 when the child did not exit normally
  int signal = 0;       // the signal that ended the child, if any (POSIX)
  bool timedOut = false;
  std::string out;  // standard output
  std::string err;  // standard error
};

struct ProcessOptions {
  std::chrono::seconds timeout{60};
  // POSIX, when run as root: run the child as the unprivileged user nobody,
  // for tests of file permissions (which root passes by). The program runs
  // from a copy in a folder that nobody can reach, wherever the build is.
  bool unprivileged = false;
  // The user id that `unprivileged` runs as: nobody, or one of its own for a
  // test whose process limit must not count anyone else's processes.
  unsigned unprivilegedUser = 65534;
  // POSIX: the most processes and threads the child's user may have
  // (RLIMIT_NPROC); 0 for no limit. Binds an unprivileged user only.
  unsigned long processLimit = 0;
  // POSIX: the most data the child may map (RLIMIT_DATA, bytes); 0 for no
  // limit. Unlike a cgroup, an unprivileged user can set it.
  unsigned long dataLimit = 0;
};

// Runs `args` (args[0] is the program; UTF-8) with standard input from the
// null device.
ProcessResult runProcess(const std::vector<std::string>& args, const ProcessOptions& options = {});

// The program under test, with the given arguments after its name.
ProcessResult runReljoiner(const std::vector<std::string>& args,
                           const ProcessOptions& options = {});

}  // namespace reljoiner::testing_util

#endif  // RELJOINER_TESTS_SUPPORT_PROCESS_H_
