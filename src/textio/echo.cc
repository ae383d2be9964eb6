#include "textio/echo.h"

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

void echoInput(const InputText& input, OutputSink& file, ByteSink& console) {
  const std::string_view text = input.text();
  if (input.mappedFile() != nullptr && text.find('\r') == std::string_view::npos) {
    file.writeCopyOf(*input.mappedFile(), 0, text);
    console.write(text);
    file.write("\n");
    console.write("\n");
    return;
  }
  forEachEchoPiece(text, [&](std::string_view piece) {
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
