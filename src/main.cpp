// reljoiner: reads relations from a text file, folds them left to right by
// natural join and writes the input followed by the joined relation to an
// output file. Usage: reljoiner <infile> <outfile>

#include "cli/driver.h"
#include "cli/terminal.h"
#include "port/process.h"

int main(int argc, char** argv) {
  reljoiner::port::initProcess();
  const auto args = reljoiner::port::arguments(argc, argv);
  reljoiner::TerminalConsole console;
  const int status = reljoiner::runReljoiner(args, console);
  console.flush();
  return status;
}
