/*
 * Prepares paths, arguments and any program copy in the parent, then forks a child that redirects
 * its streams, sets limits and replaces itself with the program. Output goes to scratch files, so
 * a child that writes a lot cannot stall on a full pipe while the parent polls. A setup step that
 * fails in the child shows up as exit status 123 to 127.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/process.h"
#include "support/test_files.h"

namespace reljoiner::testing_util {

ProcessResult runProcess(const std::vector<std::string>& args, const ProcessOptions& options) {
  TempDir scratch;
  const std::string outPath = scratch.file("stdout");
  const std::string errPath = scratch.file("stderr");
  // Without root the request to drop privileges is ignored and the child keeps the caller's user.
  const bool dropRoot = options.unprivileged && ::geteuid() == 0;
  std::vector<std::string> argStrings = args;
  if (dropRoot) {
    // The build may be in a folder only root can enter (a checkout under
    // /root): nobody runs a copy from the scratch folder instead.
    namespace fs = std::filesystem;
    fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    argStrings[0] = scratch.file("program");
    fs::copy_file(args[0], argStrings[0]);
    fs::permissions(argStrings[0], fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
  }
  // Built before the fork because allocating is not async-signal-safe. The pointers borrow from
  // argStrings, which must stay unchanged from here on.
  std::vector<char*> argv;
  for (const std::string& a : argStrings) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed for " + args[0]);
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    const int in = ::open("/dev/null", O_RDONLY);
    // Opened before the user changes, since the scratch folder gives others no write permission.
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (options.processLimit != 0) {
      const rlimit limit{options.processLimit, options.processLimit};
      if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(124);
    }
    if (options.dataLimit != 0) {
      const rlimit limit{options.dataLimit, options.dataLimit};
      if (::setrlimit(RLIMIT_DATA, &limit) != 0) ::_exit(123);
    }
    if (dropRoot) {
      const auto user = static_cast<uid_t>(options.unprivilegedUser);
      // The group goes first: once the user is no longer root, changing it would be refused.
      if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(125);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int status = 0;
  // Zero means the child is still running.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      // The blocking wait after the kill reaps the child and fills status, normally giving signal
      // 9 and exitStatus -1.
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // Read once the child has ended, so a timed-out run still returns what it had written.
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

}  // namespace reljoiner::testing_util
