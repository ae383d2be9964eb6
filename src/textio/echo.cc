#include "textio/echo.h"

#include <algorithm>

#include "base/line_break.h"
#include "textio/newlines.h"

namespace reljoiner {
namespace {

// Calls emit(piece) for the pieces of the echo of `text`, in order: the
// text between the "\r"s that belong to line breaks, then the extra "\n".
template <typename Emit>
void forEachEchoPiece(std::string_view text, Emit&& emit) {
  std::size_t from = 0;  // the first byte not yet emitted
  std::size_t line = 0;  // where the current line starts
  const auto endLine = [&](std::size_t breakAt) {
    const std::size_t end = lineEnd(text, line, breakAt);
    if (end != breakAt) {
      emit(text.substr(from, end - from));
      from = breakAt;
    }
  };
  forEachNewline(text, 0, [&](std::size_t newline) {
    endLine(newline);
    line = newline + 1;
    return true;
  });
  endLine(text.size());  // the last line, which has no break
  emit(text.substr(from));
  emit("\n");
}

}  // namespace

void echoInput(const InputText& input, OutputSink& file, ByteSink& console, std::size_t pieceBytes,
               const std::atomic<std::uint64_t>* scanned) {
  const std::string_view text = input.text();
  std::size_t from = 0;
  if (const port::File* mapped = input.mappedFile()) {
    // Let go a few megabytes at a time, as in-order passes do.
    constexpr std::uint64_t kLetGoStep = 8 << 20;
    const std::uint64_t kept = input.cacheRoom() / 2;
    std::uint64_t let = 0;  // where the pages not let go start
    // A piece at a time, each looked over for a "\r" just before it is
    // copied: its pages are read from the disk once for both, where the
    // input does not fit in memory, and the output's dirty pages stay a
    // piece or two. A "\r" anywhere sends the rest down the slow path.
    for (; from < text.size(); from += pieceBytes) {
      const std::string_view piece = text.substr(from, pieceBytes);
      if (piece.find('\r') != std::string_view::npos) break;
      file.writeCopyOf(*mapped, from, piece);
      console.write(piece);
      if (scanned == nullptr) continue;
      const std::uint64_t both =
          std::min<std::uint64_t>(from + piece.size(), scanned->load(std::memory_order_relaxed));
      if (both > kept && both - kept >= let + kLetGoStep) {
        input.letGo(text.substr(let, both - kept - let));
        let = both - kept;
      }
    }
    if (from >= text.size()) {
      file.write("\n");
      console.write("\n");
      return;
    }
  }
  // The piece before `from`, if any, held no "\r": the rest is echoed as a
  // text of its own would be.
  forEachEchoPiece(text.substr(from), [&](std::string_view piece) {
    if (piece.empty()) return;
    file.write(piece);
    console.write(piece);
  });
}

std::string echoOf(std::string_view text) {
  std::string echo;
  forEachEchoPiece(text, [&](std::string_view piece) { echo.append(piece); });
  return echo;
}

}  // namespace reljoiner
