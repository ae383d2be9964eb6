#ifndef RELJOINER_CLI_DRIVER_H_
#define RELJOINER_CLI_DRIVER_H_

// runReljoiner: the program's run from its arguments to its exit status.
// It checks the command line, opens the files (open_files.h), runs the query
// (query/query.h) with the console's pause before each join, and turns what
// happened into a message (messages.h), a pause and an exit status. Nothing
// here exits the process; main does, with the status returned.

#include <span>
#include <string>

#include "cli/console.h"

namespace reljoiner {

// Runs the program; `args` holds argv, the program name included. Prints each
// failure's message and pauses once for it; a complete run pauses once per
// join and once after the output file has been closed.
int runReljoiner(std::span<const std::string> args, Console& console);

}  // namespace reljoiner

#endif  // RELJOINER_CLI_DRIVER_H_
