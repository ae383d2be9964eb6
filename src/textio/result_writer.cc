#include "textio/result_writer.h"

namespace reljoiner {

ResultWriter::ResultWriter(ByteSink& out) : out_(out) { buf_.reserve(kFlushAt + 4096); }

void ResultWriter::header(std::span<const std::string> names, std::span<const std::string> more) {
  const auto append = [&](std::string_view text) { buf_.append(text.data(), text.size()); };
  append("\nresult(");
  bool first = true;
  for (const auto part : {names, more}) {
    for (const std::string& name : part) {
      if (!first) append(", ");
      first = false;
      append(name);
    }
  }
  append(")\n");
}

void ResultWriter::spill() {
  if (buf_.empty()) return;
  out_.write(std::string_view(buf_.data(), buf_.size()));
  buf_.resizeForOverwrite(0);
}

void ResultWriter::finish() {
  spill();
  out_.flush();
}

namespace {

class OstreamSink : public ByteSink {
 public:
  explicit OstreamSink(std::ostream& out) : out_(out) {}
  void write(std::string_view bytes) override {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void flush() override { out_.flush(); }
  bool failed() const override { return !out_; }

 private:
  std::ostream& out_;
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const Table& t) {
  OstreamSink sink(out);
  writeResult(sink, t);
  return out;
}

}  // namespace reljoiner
