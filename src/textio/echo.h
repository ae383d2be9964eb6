#ifndef RELJOINER_TEXTIO_ECHO_H_
#define RELJOINER_TEXTIO_ECHO_H_

// The echo: the input shown line by line, each line followed by one "\n" (a
// "\r" that belongs to its line break, see base/line_break.h, is dropped),
// then one extra "\n" that ends every echo, whether or not the input ended
// with a line break:
//
//   "a\nb\n"   ->  "a\nb\n\n"
//   "a\r\nb"   ->  "a\nb\n"
//   ""         ->  "\n"

#include <string>
#include <string_view>

#include "textio/byte_io.h"
#include "textio/input_text.h"

namespace reljoiner {

// Writes the echo of `input` to both sinks. An input without a "\r" that is
// a mapped file goes to `file` as a copy of that file (see OutputSink).
void echoInput(const InputText& input, OutputSink& file, ByteSink& console);

// The echo of `text`, as a string.
std::string echoOf(std::string_view text);

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_ECHO_H_
