#include "textio/result_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/same_text.h"
#include "textio/byte_io.h"
#include "textio/table_io.h"

namespace reljoiner {
namespace {

Table makeTable(std::vector<std::string> names, std::vector<std::vector<std::string_view>> rows) {
  Table t(std::move(names));
  for (const auto& row : rows) t.insertRow(row);
  return t;
}

struct WriterCase {
  const char* what;
  Table table;
  std::string block;
};

TEST(ResultWriterTest, Blocks) {
  const std::vector<WriterCase> cases = {
      {"three columns", makeTable({"A", "B", "C"}, {{"1", "x", "10"}, {"2", "y", "20"}}),
       "\nresult(A, B, C)\n1,x,10\n2,y,20\n"},
      {"one column", makeTable({"A"}, {{"a"}, {"b"}}), "\nresult(A)\na\nb\n"},
      {"no rows", makeTable({"A", "B"}, {}), "\nresult(A, B)\n"},
      {"empty cells", makeTable({"A", "B"}, {{"", "x"}, {"", ""}}), "\nresult(A, B)\n,x\n,\n"},
      // Names and cells go out as they are, commas and spaces included.
      {"raw text", makeTable({" A", "B,C"}, {{"a,b", " c "}}), "\nresult( A, B,C)\na,b, c \n"},
      {"no columns", makeTable({}, {{}, {}}), "\nresult()\n\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StringSink sink;
    writeResult(sink, c.table);
    EXPECT_EQ(sink.text, c.block);
    std::ostringstream stream;
    stream << c.table;
    EXPECT_EQ(stream.str(), c.block);
  }
}

// A join's header comes in two parts, the left names and the right's kept
// ones: one list all the same, with no separator doubled or left hanging
// where a part is empty.
TEST(ResultWriterTest, HeaderInTwoParts) {
  struct HeaderCase {
    std::vector<std::string> names;
    std::vector<std::string> more;
    std::string block;
  };
  const std::vector<HeaderCase> cases = {
      {{"A", "B"}, {"C"}, "\nresult(A, B, C)\n"},
      {{"A"}, {}, "\nresult(A)\n"},
      {{}, {"C", "D"}, "\nresult(C, D)\n"},
      {{}, {}, "\nresult()\n"},
      {{""}, {""}, "\nresult(, )\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    StringSink sink;
    ResultWriter writer(sink);
    writer.header(c.names, c.more);
    writer.finish();
    EXPECT_EQ(sink.text, c.block);
  }
}

// A result of very many columns has a header of hundreds of kilobytes: it
// goes out intact, in pieces no larger than the writer's buffer.
TEST(ResultWriterTest, ALongHeaderGoesOutInPieces) {
  class PieceSink : public StringSink {
   public:
    void write(std::string_view bytes) override {
      largest = std::max(largest, bytes.size());
      StringSink::write(bytes);
    }
    std::size_t largest = 0;
  };
  std::vector<std::string> names;
  std::string block = "\nresult(";
  for (int i = 0; i < 30000; ++i) {
    names.push_back("V" + std::to_string(i));
    block += (i > 0 ? ", " : "") + names.back();
  }
  block += ", K)\n";
  PieceSink sink;
  ResultWriter writer(sink);
  writer.header(names, std::vector<std::string>{"K"});
  writer.finish();
  EXPECT_TRUE(testing_util::sameText(sink.text, block));
  EXPECT_LE(sink.largest, std::size_t{80} << 10);
}

TEST(ResultWriterTest, ManyRowsPassThroughTheBufferIntact) {
  Table t({"K", "V"});
  std::string expected = "\nresult(K, V)\n";
  for (int i = 0; i < 50000; ++i) {
    const std::string k = std::to_string(i);
    // Cells of every length up to past two blocks, each copied its own way.
    std::string v(static_cast<std::size_t>(i % 41), 'v');
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = static_cast<char>('a' + (i + k) % 26);
    const std::vector<std::string_view> row = {k, v};
    t.insertRow(row);
    expected += k + "," + v + "\n";
  }
  StringSink sink;
  writeResult(sink, t);
  // Too long for a printed difference: where the first one is.
  const std::string& text = sink.text;
  const auto at = std::mismatch(text.begin(), text.end(), expected.begin(), expected.end());
  EXPECT_TRUE(text == expected) << "first difference at byte " << (at.first - text.begin()) << ": "
                                << testing::PrintToString(
                                       std::string(at.first, text.end()).substr(0, 40));
}

}  // namespace
}  // namespace reljoiner
