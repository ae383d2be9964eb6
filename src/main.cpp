// reljoiner: reads relations from a text file, folds them left to right by
// natural join and writes the input followed by the joined relation to an
// output file. Usage: reljoiner <infile> <outfile>

#include <csignal>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "cli/terminal.h"

int main(int argc, char** argv) {
  // A console that goes away (a closed pipe) must not kill the run before the
  // output file is complete; such writes just fail.
  std::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> args(argv, argv + argc);
  reljoiner::TerminalConsole console;
  const int status = reljoiner::runReljoiner(args, console);
  console.flush();
  return status;
}
