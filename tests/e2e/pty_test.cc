// Runs the built program on a pseudo-terminal, as a person at a terminal
// would, answering every pause prompt with a key press.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/test_files.h"

namespace reljoiner {
namespace {

namespace fs = std::filesystem;
using testing_util::readFile;
using testing_util::TempDir;
using testing_util::writeFile;

const std::string kPrompt = "Nyomjon meg egy billentyut a folytatashoz . . .";

struct PtyRun {
  int exitStatus = -1;
  int signal = 0;  // the signal that ended the program, if any
  int prompts = 0;
  std::string screen;
  std::vector<std::string> screenAtPrompt;  // what the screen showed at each prompt
  termios after{};                          // the terminal's settings once the program has ended
};

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// How a run on a terminal is set up beyond its arguments.
struct TerminalOptions {
  // The bytes of the key that answers prompt k.
  std::function<std::string(int)> key = [](int) { return std::string("k"); };
  // Where standard output goes instead of the terminal ("": the terminal).
  std::string stdoutTo;
};

// Runs the program with `args` on a terminal; at prompt k (counted from 0)
// calls onPrompt(k, pid) and answers with a key press unless it returns false.
PtyRun runOnTerminal(
    const std::vector<std::string>& args,
    const std::function<bool(int, pid_t)>& onPrompt = [](int, pid_t) { return true; },
    const TerminalOptions& options = {}) {
  std::vector<std::string> all = {testing_util::reljoinerBinary()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (!options.stdoutTo.empty()) {
      const int out = ::open(options.stdoutTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  PtyRun run;
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[4096];
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no end in time; screen so far:\n" << run.screen;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // the program has ended and closed the terminal
    run.screen.append(buf, static_cast<std::size_t>(n));
    while (run.prompts < static_cast<int>(countOf(run.screen, kPrompt))) {
      run.screenAtPrompt.push_back(run.screen);
      const bool answer = onPrompt(run.prompts, pid);
      ++run.prompts;
      const std::string key = options.key(run.prompts - 1);
      if (answer && ::write(master, key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
        ADD_FAILURE() << "cannot answer the prompt";
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::tcgetattr(master, &run.after);  // a master reads its terminal's settings
  ::close(master);
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

TEST(TerminalTest, EachFailurePausesOnce) {
  TempDir tmp;
  const std::string example = (testing_util::sourceDir() / "examples/example.txt").string();
  const std::string malformed = tmp.file("malformed.txt");
  writeFile(malformed, "no query here\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
  };
  std::vector<Case> cases = {
      {"usage", {}, 1},
      {"missing input", {tmp.file("missing"), tmp.file("out")}, 2},
      {"output not creatable", {example, tmp.file("no/dir/out")}, 2},
      {"malformed input", {malformed, tmp.file("out")}, 3},
  };
  if (fs::exists("/dev/full")) cases.push_back({"disk full", {example, "/dev/full"}, 2});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PtyRun run = runOnTerminal(c.args);
    EXPECT_EQ(run.exitStatus, c.status);
    EXPECT_EQ(run.prompts, 1) << run.screen;
  }
}

TEST(TerminalTest, PausesOncePerTableAndTheOutputIsCompleteBeforeTheLast) {
  TempDir tmp;
  const fs::path in = testing_util::sourceDir() / "examples/chain.txt";
  const std::string out = tmp.file("out.txt");
  const std::string expected = readFile(testing_util::sourceDir() / "examples/chain.expected");
  std::string atLastPrompt;
  const PtyRun run = runOnTerminal({in.string(), out}, [&](int k, pid_t) {
    if (k == 2) atLastPrompt = readFile(out);
    return true;
  });
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.prompts, 3);
  EXPECT_EQ(atLastPrompt, expected);
  // The key pressed is not echoed, and each prompt line is ended.
  EXPECT_EQ(countOf(run.screen, kPrompt + "\r\n"), 3u);
  EXPECT_EQ(run.screen.find("k"), std::string::npos);
}

// What is known of a join before it runs is on the screen at its pause, the
// moment a person can still stop it: a join column spelled two ways, and
// the cross product it makes, with its size, while the output holds no
// row of it yet. Told once: not again at the end.
TEST(TerminalTest, AJoinsWarningsComeBeforeItsPause) {
  TempDir tmp;
  std::string text = "Q(R, S)\n\nR(customer_id, A)\n";
  for (int i = 0; i < 200; ++i) text += std::to_string(i) + ",a\n";
  text += "\nS(Customer ID, B)\n";
  for (int i = 0; i < 100; ++i) text += std::to_string(i) + ",b\n";
  const std::string in = tmp.file("in.txt");
  writeFile(in, text);
  const std::string out = tmp.file("out.txt");
  std::string outputThen;
  const PtyRun run = runOnTerminal({in, out}, [&](int k, pid_t) {
    if (k == 0) outputThen = readFile(out);
    return true;
  });
  EXPECT_EQ(run.exitStatus, 0);
  ASSERT_EQ(run.prompts, 2);
  const std::string& atFirstPrompt = run.screenAtPrompt[0];
  const std::string near = "nincs kozos oszlopa, de";
  const std::string cross = "Descartes-szorzat, 200 x 100 = 20000 sor";
  EXPECT_NE(atFirstPrompt.find(near), std::string::npos) << atFirstPrompt;
  EXPECT_NE(atFirstPrompt.find(cross), std::string::npos) << atFirstPrompt;
  EXPECT_LT(atFirstPrompt.find(cross), atFirstPrompt.find(kPrompt));
  EXPECT_EQ(outputThen.find("result("), std::string::npos);
  EXPECT_EQ(countOf(run.screen, near), 1u);
  EXPECT_EQ(countOf(run.screen, cross), 1u);
}

// A signal from outside (kill, timeout, an IDE's stop button) while the
// prompt waits ends the program by that signal, with the terminal's line
// editing and echo back as they were.
TEST(TerminalTest, ASignalAtThePauseLeavesTheTerminalAsItWas) {
  const std::string example = (testing_util::sourceDir() / "examples/example.txt").string();
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(::strsignal(sig));
    TempDir tmp;
    const PtyRun run = runOnTerminal({example, tmp.file("out.txt")}, [&](int, pid_t pid) {
      ::kill(pid, sig);
      return false;
    });
    EXPECT_EQ(run.signal, sig);
    EXPECT_EQ(run.prompts, 1);
    EXPECT_NE(run.after.c_lflag & ICANON, 0u);
    EXPECT_NE(run.after.c_lflag & ECHO, 0u);
    EXPECT_NE(run.after.c_lflag & ISIG, 0u);
  }
}

// Ctrl-Z from a job-control shell (SIGTSTP to the foreground job) at the
// pause: while the program is stopped, the terminal is back in the user's
// settings (line editing, echo); after `fg` the pause is raw again and one
// key answers it. The shell here is a small one: the program runs in a
// process group of its own in the terminal's foreground, and the shell,
// told "fg" on a line, gives it the terminal back and continues it.
TEST(TerminalTest, AStopAtThePauseGivesTheTerminalBackUntilContinued) {
  TempDir tmp;
  const std::string example = (testing_util::sourceDir() / "examples/example.txt").string();
  const std::string binary = testing_util::reljoinerBinary();
  const std::string out = tmp.file("out.txt");
  std::vector<char*> argv = {const_cast<char*>(binary.c_str()), const_cast<char*>(example.c_str()),
                             const_cast<char*>(out.c_str()), nullptr};
  int master = -1;
  const pid_t shell = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    ::signal(SIGTTOU, SIG_IGN);
    const pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      ::tcsetpgrp(STDIN_FILENO, ::getpid());
      ::signal(SIGTTOU, SIG_DFL);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(STDIN_FILENO, job);
    for (;;) {
      int status = 0;
      if (::waitpid(job, &status, WUNTRACED) < 0) ::_exit(126);
      if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
      if (!WIFSTOPPED(status)) ::_exit(125);
      ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
      const char stopped[] = "[stopped]\n";
      if (::write(STDOUT_FILENO, stopped, sizeof stopped - 1) < 0) ::_exit(124);
      std::string line;
      char c = 0;
      while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') line += c;
      if (line != "fg") ::_exit(123);
      ::tcsetpgrp(STDIN_FILENO, job);
      ::kill(-job, SIGCONT);
    }
  }

  std::string screen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Reads the terminal until `what` has appeared `times` times in all.
  const auto awaitScreen = [&](const std::string& what, std::size_t times) {
    char buf[4096];
    while (countOf(screen, what) < times && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) return false;
      screen.append(buf, static_cast<std::size_t>(n));
    }
    return countOf(screen, what) >= times;
  };
  // Waits until the terminal's line editing is `on`.
  const auto awaitCanonical = [&](bool on) {
    termios now{};
    while (std::chrono::steady_clock::now() < deadline) {
      ::tcgetattr(master, &now);
      if (((now.c_lflag & ICANON) != 0) == on) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };

  ASSERT_TRUE(awaitScreen(kPrompt, 1)) << screen;
  ASSERT_TRUE(awaitCanonical(false));
  ::kill(-::tcgetpgrp(master), SIGTSTP);
  ASSERT_TRUE(awaitScreen("[stopped]", 1)) << screen;
  termios stopped{};
  ::tcgetattr(master, &stopped);
  EXPECT_NE(stopped.c_lflag & ICANON, 0u);
  EXPECT_NE(stopped.c_lflag & ECHO, 0u);
  ASSERT_EQ(::write(master, "fg\n", 3), 3);
  EXPECT_TRUE(awaitCanonical(false));
  // One key answers the pause taken up again, and the last pause after it.
  ASSERT_EQ(::write(master, "k", 1), 1);
  ASSERT_TRUE(awaitScreen(kPrompt, 2)) << screen;
  ASSERT_EQ(::write(master, "k", 1), 1);
  int status = 0;
  ::waitpid(shell, &status, 0);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(out), readFile(testing_util::sourceDir() / "examples/example.expected"));
}

// Whether process `pid` is still running (not ended and waiting to be reaped).
bool stillRunning(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A key is a key, whatever bytes it sends: an arrow, a function key, an
// accented letter (two bytes of UTF-8) each answer one pause, and nothing of
// them is left to answer the next one or to land at the shell's prompt.
TEST(TerminalTest, AKeyOfSeveralBytesAnswersOnePause) {
  const std::string example = (testing_util::sourceDir() / "examples/example.txt").string();
  TempDir tmp;
  for (const std::string key : {"\x1b[A", "\x1b[15~", "\x1bOP", "\xc5\x91", "\xe2\x82\xac"}) {
    SCOPED_TRACE("key bytes: " + std::to_string(key.size()));
    bool waited = true;
    const PtyRun run =
        runOnTerminal({example, tmp.file("out.txt")},
                      [&](int k, pid_t pid) {
                        // The second pause must wait for a key of its own.
                        if (k == 1) {
                          std::this_thread::sleep_for(std::chrono::milliseconds(300));
                          waited = stillRunning(pid);
                        }
                        return true;
                      },
                      {.key = [&](int) { return key; }, .stdoutTo = ""});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.prompts, 2);
    EXPECT_TRUE(waited) << "the rest of the key answered the next pause";
  }
}

// With standard input a terminal and standard output redirected, the pause
// shows its prompt on the terminal (standard error) as well, and standard
// output keeps the bytes it always had.
TEST(TerminalTest, APauseIsSeenWhenStandardOutputIsRedirected) {
  const std::string example = (testing_util::sourceDir() / "examples/example.txt").string();
  TempDir tmp;
  const std::string log = tmp.file("log.txt");
  const PtyRun run = runOnTerminal({example, tmp.file("out.txt")}, [](int, pid_t) { return true; },
                                   {.key = [](int) { return std::string("k"); }, .stdoutTo = log});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.prompts, 2);
  EXPECT_EQ(readFile(log), readFile(example) + "\n" + kPrompt + "\n" + kPrompt + "\n");
}

}  // namespace
}  // namespace reljoiner
