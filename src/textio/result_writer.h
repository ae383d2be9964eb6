#ifndef RELJOINER_TEXTIO_RESULT_WRITER_H_
#define RELJOINER_TEXTIO_RESULT_WRITER_H_

// The result block that follows the echo in the output file:
//
//   (an empty line)
//   result(A, B, C)      names joined by ", "
//   1,x,10               one line per row, cells joined by ","
//   2,y,20
//
// Names and cells are written as they are: no quoting, escaping or padding.

#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "base/copy_bytes.h"
#include "base/pod_buffer.h"
#include "table/relation.h"
#include "textio/byte_io.h"

namespace reljoiner {

// Appends rows, in the result block's row format, to a buffer. Cells are
// mostly short: each is copied inline, with a comma after it that the next
// cell keeps or the row's end turns into its line break, rather than through
// a library call and a test for the first cell.
class RowText {
 public:
  // REQUIRES: `out` outlives the RowText.
  explicit RowText(PodBuffer<char>& out) : out_(out) {}
  void cell(std::string_view text) {
    const std::size_t at = out_.size();
    out_.resizeForOverwrite(at + text.size() + 1);
    char* const p = out_.data() + at;
    copyBytes(p, text.data(), text.size());
    p[text.size()] = ',';
    inRow_ = true;
  }
  void endRow() {
    if (inRow_) {
      out_[out_.size() - 1] = '\n';
    } else {
      out_.push_back('\n');  // a row of no cells
    }
    inRow_ = false;
  }

 private:
  PodBuffer<char>& out_;
  bool inRow_ = false;  // a cell of the row is written
};

// Streams a result block into a sink through its own buffer, so that rows can
// be written as they are produced, cell by cell, without building a table.
//
//   ResultWriter w(sink);
//   w.header(names);
//   w.cell("1"); w.cell("x"); w.endRow();
//   w.finish();              // then sink.failed() tells whether it all went out
class ResultWriter {
 public:
  // REQUIRES: `out` outlives the writer.
  explicit ResultWriter(ByteSink& out);

  // The result's names: `names`, then `more` (a join's result names come in
  // two parts, the left's and the right's kept ones).
  template <ColumnNames Names, ColumnNames More = std::span<const std::string_view>>
  void header(const Names& names, const More& more = More()) {
    headerStart();
    for (const std::string_view name : names) headerName(name);
    for (const std::string_view name : more) headerName(name);
    headerEnd();
  }
  void cell(std::string_view text) { rows_.cell(text); }
  void endRow() {
    rows_.endRow();
    if (buf_.size() >= kFlushAt) spill();
  }
  // Whole rows formatted elsewhere (by RowText), written after those so far.
  void rows(std::string_view text) {
    spill();
    out_.write(text);
  }
  // Hands everything to the sink and flushes it.
  void finish();

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  void spill();
  void headerStart();
  void headerName(std::string_view name);  // after ", " but for the first
  void headerEnd();

  ByteSink& out_;
  PodBuffer<char> buf_;
  RowText rows_{buf_};
  bool firstName_ = true;
};

// Writes the result block of a relation; out.failed() tells whether it all
// went out.
template <Relation R>
void writeResult(ByteSink& out, const R& t) {
  ResultWriter writer(out);
  writer.header(t.getCols());
  typename R::Reader reader(t);
  for (std::size_t r = 0; r < t.rowCount(); ++r) {
    for (const std::string_view cell : reader.read(r)) writer.cell(cell);
    writer.endRow();
  }
  writer.finish();
}

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_RESULT_WRITER_H_
