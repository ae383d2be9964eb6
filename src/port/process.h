#ifndef RELJOINER_PORT_PROCESS_H_
#define RELJOINER_PORT_PROCESS_H_

// The process around the program: its start, its command line, and how it
// waits for the user.

#include <string>
#include <string_view>
#include <vector>

namespace reljoiner::port {

// Readies the process before anything else runs:
// - a standard stream that was closed at start gets the null device, so that
//   no file the program opens takes its place (and receives the console);
// - a console that goes away (a closed pipe), or a write past a file size
//   limit, makes the write fail instead of ending the process;
// - freed memory stays with the process for later reuse (see main);
// - the process may open as many files as its hard limit allows: a join by
//   way of the disk holds a file per part and per half of its left rows.
void initProcess();

// Whether the process's stack limit is smaller than a run may need (a
// shell's `ulimit -s` of a few dozen KB): the threads the program starts
// have a stack of their own size (see initProcess), the first thread only
// the limit's. False on Windows, whose stacks the program's file sets.
bool mainStackIsSmall();

// The command line as UTF-8, the program's name first. On Windows it is read
// in UTF-16 from the system, since the narrow argv has lost every character
// outside the ANSI code page.
std::vector<std::string> arguments(int argc, char** argv);

// Waits for one key press when standard input is a terminal (a console on
// Windows), and returns at once otherwise, so that scripts never block.
// POSIX: writes `prompt`, reads one key without echo or Enter (all the bytes
// it sends: an escape sequence, a UTF-8 character), then ends the line;
// where standard output is not a terminal, the prompt and the line's end go
// to the terminal too (standard error where it is one). A signal that ends
// the process meanwhile leaves the terminal as it found it, a stop (SIGTSTP)
// leaves it so while the process is stopped and takes the pause up again
// when it is continued, and a typed interrupt key interrupts as usual.
// Windows: the command interpreter's PAUSE, with its own prompt in the
// user's language, and `prompt` on the console where standard output is
// redirected.
// REQUIRES: whatever the caller buffered for standard output is written out.
void pauseForKey(std::string_view prompt);

}  // namespace reljoiner::port

#endif  // RELJOINER_PORT_PROCESS_H_
