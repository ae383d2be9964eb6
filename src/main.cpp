// reljoiner: reads relations from a text file, folds them left to right by
// natural join and writes the input followed by the joined relation to an
// output file. Usage: reljoiner <infile> <outfile>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/memory_budget.h"
#include "base/out_of_memory.h"
#include "base/parallel.h"
#include "cli/driver.h"
#include "cli/messages.h"
#include "cli/terminal.h"
#include "port/memory.h"
#include "port/process.h"

int main(int argc, char** argv) {
  // Where the heap cannot spare even this much at start, the runtime had
  // none to set aside for its exceptions either, and running out of memory
  // would end in std::terminate rather than in the memory message: it is
  // reported at once.
  constexpr std::size_t kLeastStartRoom = 256 << 10;
  void* const room = std::malloc(kLeastStartRoom);
  if (room == nullptr) {
    return reljoiner::failWithoutMemory(argc > 1 ? argv[1] : "", reljoiner::StartHeap::kNone);
  }
  std::free(room);
  // Room for what is said once memory has run out, whatever the limit.
  constexpr std::size_t kReserve = 256 << 10;
  reljoiner::MemoryReserve::setAside(kReserve);
  reljoiner::port::initProcess();
  int status = reljoiner::kExitOk;
  std::vector<std::string> args;
  // The run reports running out of memory itself; this is for memory so
  // short that the budget, the console or the command line could not even
  // be set up.
  const bool outOfMemory = reljoiner::ranOutOfMemory([&] {
    // The run's memory is what the system leaves it, taken once at start:
    // past it, an allocation fails as if the system had refused it.
    const reljoiner::port::MemoryLimits limits = reljoiner::port::readMemoryLimits();
    reljoiner::MemoryBudget::setLimit(reljoiner::budgetFrom(limits));
    // Under a limit set for the process (a container's, a resource limit),
    // memory the heap keeps after it is freed still counts against that
    // limit, though the account no longer charges it.
    if (reljoiner::limitedByProcessLimit(limits)) reljoiner::port::returnFreedMemory();
    args = reljoiner::port::arguments(argc, argv);
    reljoiner::TerminalConsole console;
    const auto run = [&] { status = reljoiner::runReljoiner(args, console); };
    // How deep a fold's frames go depends on the build (a clang Debug
    // build's streamed chain of six tables needed about 32 KB): under a
    // stack limit smaller than the program's threads have, the run goes on
    // such a thread, where one can be had.
    if (reljoiner::port::mainStackIsSmall()) {
      reljoiner::inParallel([] {}, run);
    } else {
      run();
    }
    console.flush();
  });
  if (outOfMemory) {
    return reljoiner::failWithoutMemory(args.size() > 1 ? args[1] : std::string(),
                                        reljoiner::StartHeap::kUsable);
  }
  return status;
}
