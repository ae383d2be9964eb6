// reljoiner: reads relations from a text file, folds them left to right by
// natural join and writes the input followed by the joined relation to an
// output file. Usage: reljoiner <infile> <outfile>

#include <csignal>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string>
#include <vector>

#include "cli/driver.h"
#include "cli/terminal.h"

int main(int argc, char** argv) {
  // A console that goes away (a closed pipe) must not kill the run before the
  // output file is complete; such writes just fail.
  std::signal(SIGPIPE, SIG_IGN);
#if defined(__GLIBC__)
  // A fixed threshold keeps every large buffer in its own mapping, so that
  // growing it with realloc remaps pages instead of copying them. (Left
  // alone, glibc raises the threshold after the first large free.)
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif

  const std::vector<std::string> args(argv, argv + argc);
  reljoiner::TerminalConsole console;
  const int status = reljoiner::runReljoiner(args, console);
  console.flush();
  return status;
}
