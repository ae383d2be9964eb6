#ifndef RELJOINER_BASE_LINE_BREAK_H_
#define RELJOINER_BASE_LINE_BREAK_H_

// The input's line breaks. A line ends at "\n", or at the end of the input.
// One "\r" right before that end belongs to the line break, not to the line,
// so that files written on Windows read the same:
//
//   "a\r\nb"   lines "a" and "b"
//   "a\r"      line "a"            (a "\r" as the very last byte)
//   "a\rb\n"   line "a\rb"         (a "\r" elsewhere is data)
//   "a\r\r\n"  line "a\r"          (only one "\r" is taken)

#include <cstddef>
#include <string_view>

namespace reljoiner {

// Where the line that starts at `begin` ends, given where its break is:
// `breakAt` is the position of its "\n", or text.size() for a last line
// without one. REQUIRES: begin <= breakAt <= text.size().
inline std::size_t lineEnd(std::string_view text, std::size_t begin, std::size_t breakAt) {
  return breakAt > begin && text[breakAt - 1] == '\r' ? breakAt - 1 : breakAt;
}

}  // namespace reljoiner

#endif  // RELJOINER_BASE_LINE_BREAK_H_
