#include "cli/terminal.h"

#include <csignal>
#include <cstdlib>

#ifndef _WIN32
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace reljoiner {

#ifdef _WIN32

TerminalConsole::TerminalConsole() : out_(1, true) {}

void TerminalConsole::pause() {
  out_.flush();
  std::system("PAUSE");
}

#else

TerminalConsole::TerminalConsole() : out_(STDOUT_FILENO, ::isatty(STDOUT_FILENO) == 1) {}

void TerminalConsole::pause() {
  out_.flush();
  if (::isatty(STDIN_FILENO) != 1) return;

  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;
  termios raw = saved;
  // Signals are taken as keys too, so that the terminal's mode is always put
  // back before an interrupt ends the program.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;

  out_.write(kPausePrompt);
  out_.flush();
  char key = 0;
  ssize_t n = 0;
  do {
    n = ::read(STDIN_FILENO, &key, 1);
  } while (n < 0 && errno == EINTR);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  out_.write("\n");
  out_.flush();

  if (n == 1 && key == static_cast<char>(saved.c_cc[VINTR]) && (saved.c_lflag & ISIG) != 0) {
    std::raise(SIGINT);
  }
}

#endif

}  // namespace reljoiner
