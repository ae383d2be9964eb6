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
  // Blocks up to 32 MiB come from the heap, and freed memory stays with the
  // process: the index of a later join then reuses pages an earlier join
  // touched, where fresh ones would each cost a page fault (dear on virtual
  // machines). Larger blocks still get mappings of their own, which realloc
  // grows by remapping instead of copying.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif

  const std::vector<std::string> args(argv, argv + argc);
  reljoiner::TerminalConsole console;
  const int status = reljoiner::runReljoiner(args, console);
  console.flush();
  return status;
}
