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

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "textio/byte_io.h"
#include "textio/input_text.h"

namespace reljoiner {

// Writes the echo of `input` to both sinks. A mapped file goes to `file` as
// a copy of that file (see OutputSink), `pieceBytes` at a time, up to its
// first "\r". With `scanned` (how far another pass over the input has got
// meanwhile), the pages both passes have read are let go behind them (see
// InputText::letGo) but for the last half of the input's cache room: for an
// input larger than that room, whose pages the system would otherwise
// reclaim from under both, at a greater cost.
inline constexpr std::size_t kEchoPiece = 8 << 20;
void echoInput(const InputText& input, OutputSink& file, ByteSink& console,
               std::size_t pieceBytes = kEchoPiece,
               const std::atomic<std::uint64_t>* scanned = nullptr);

// The echo of `text`, as a string.
std::string echoOf(std::string_view text);

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_ECHO_H_
