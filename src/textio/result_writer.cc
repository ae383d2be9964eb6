#include "textio/result_writer.h"

namespace reljoiner {

ResultWriter::ResultWriter(ByteSink& out) : out_(out) { buf_.reserve(kFlushAt + 4096); }

void ResultWriter::headerStart() {
  constexpr std::string_view kStart = "\nresult(";
  buf_.append(kStart.data(), kStart.size());
  firstName_ = true;
}

void ResultWriter::headerName(std::string_view name) {
  if (!firstName_) buf_.append(", ", 2);
  firstName_ = false;
  buf_.append(name.data(), name.size());
  // A result of very many columns has a long header: it goes out in pieces.
  if (buf_.size() >= kFlushAt) spill();
}

void ResultWriter::headerEnd() { buf_.append(")\n", 2); }

void ResultWriter::spill() {
  if (buf_.empty()) return;
  out_.write(std::string_view(buf_.data(), buf_.size()));
  buf_.resizeForOverwrite(0);
}

void ResultWriter::finish() {
  spill();
  out_.flush();
}

}  // namespace reljoiner
