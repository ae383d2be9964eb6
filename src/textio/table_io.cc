/*
 * Copies a text table into a Table, and adapts a standard stream to ByteSink so that writeResult()
 * can print one.
 */
#include "textio/table_io.h"

#include <string>
#include <string_view>
#include <vector>

#include "textio/byte_io.h"
#include "textio/result_writer.h"

namespace reljoiner {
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

Table toTable(const TextTable& t) {
  Table table(std::vector<std::string>(t.getCols().begin(), t.getCols().end()));
  TextTable::Reader reader(t);
  // Reading by row number needs the line starts, so a table made by inOrderOnly() must not be
  // passed. Short rows arrive padded with empty cells.
  for (std::size_t r = 0; r < t.rowCount(); ++r) table.insertRow(reader.read(r));
  return table;
}

std::ostream& operator<<(std::ostream& out, const Table& t) {
  OstreamSink sink(out);
  // This also flushes `out`; a failed write shows only in the stream's state.
  writeResult(sink, t);
  return out;
}

}  // namespace reljoiner
