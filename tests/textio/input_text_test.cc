#include "textio/input_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "port/memory.h"
#include "support/same_text.h"
#include "support/test_files.h"
#include "textio/byte_io.h"
#include "textio/echo.h"

namespace reljoiner {
namespace {

using testing_util::platformText;
using testing_util::readFile;
using testing_util::TempDir;
using testing_util::writeFile;

// Writes `content` to a new file in `dir` and returns its path.
std::string fileIn(const TempDir& dir, const std::string& name, const std::string& content) {
  const std::string path = dir.file(name);
  testing_util::writeFile(path, content);
  return path;
}

// Gives its text in reads of at most `chunk` bytes without telling its size,
// then fails if asked to.
class PlainSource : public ByteSource {
 public:
  PlainSource(std::string text, std::size_t chunk, bool failAtEnd)
      : text_(std::move(text)), chunk_(chunk), failAtEnd_(failAtEnd) {}
  std::ptrdiff_t read(std::span<char> buf) override {
    const std::size_t n = std::min({buf.size(), chunk_, text_.size() - at_});
    if (n == 0 && failAtEnd_) return -1;
    text_.copy(buf.data(), n, at_);
    at_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string text_;
  std::size_t chunk_;
  bool failAtEnd_;
  std::size_t at_ = 0;
};

std::string sampleText(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ",x\n";
  text.resize(size);
  return text;
}

TEST(InputTextTest, ReadsASourceToItsEnd) {
  for (const std::size_t size : {0, 1, 5000, 300000}) {
    const std::string text = sampleText(size);
    for (const std::size_t chunk : {1, 7, 1 << 20}) {
      if (chunk == 1 && size > 5000) continue;
      SCOPED_TRACE(testing::Message() << size << " bytes in reads of " << chunk);
      StringSource sized(text, chunk);  // tells its size
      const InputText fromSized = InputText::read(sized);
      EXPECT_TRUE(testing_util::sameText(fromSized.text(), text));
      EXPECT_FALSE(fromSized.readFailed());
      EXPECT_EQ(fromSized.mappedFile(), nullptr);
      PlainSource unsized(text, chunk, false);
      EXPECT_TRUE(testing_util::sameText(InputText::read(unsized).text(), text));
    }
  }
}

TEST(InputTextTest, AReadErrorKeepsWhatCameBefore) {
  PlainSource source(sampleText(100000), 4096, true);
  const InputText input = InputText::read(source);
  EXPECT_TRUE(input.readFailed());
  EXPECT_TRUE(testing_util::sameText(input.text(), sampleText(100000)));
}

// A source longer than what may be held goes on into a temporary file of
// the run's, mapped: the same bytes, in reads of any size, with no file
// left in the folder once the input is done with; one no longer than
// that is held in memory as read() holds it. One longer than the most it
// may take ends as one too long for the memory. A read error keeps the
// bytes before it, as read() does.
TEST(InputTextTest, ALongSourceGoesToATemporaryFile) {
  constexpr std::size_t kHeld = 64 << 10;
  TempDir dir;
  const auto folderIsEmpty = [&] { return std::filesystem::is_empty(dir.path()); };
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1000}, kHeld + 1, std::size_t{300000}, std::size_t{3 << 20}}) {
    for (const std::size_t chunk : {std::size_t{4096}, std::size_t{1} << 20}) {
      SCOPED_TRACE(testing::Message() << size << " bytes in reads of " << chunk);
      const std::string text = sampleText(size);
      {
        PlainSource source(text, chunk, false);
        const InputText input = InputText::spool(source, dir.path().string(), kHeld);
        EXPECT_TRUE(testing_util::sameText(input.text(), text));
        EXPECT_FALSE(input.readFailed());
        EXPECT_FALSE(input.spoolFailed());
        EXPECT_FALSE(input.changed());
        EXPECT_EQ(input.mappedFile() != nullptr, size > kHeld);
      }
      EXPECT_TRUE(folderIsEmpty());
    }
  }
  // No longer than the most it may take, and one byte longer.
  for (const std::size_t most : {std::size_t{300000}, std::size_t{299999}}) {
    PlainSource source(sampleText(300000), 4096, false);
    if (most == 300000) {
      EXPECT_TRUE(testing_util::sameText(
          InputText::spool(source, dir.path().string(), kHeld, port::kNoLimit, most).text(),
          sampleText(300000)));
    } else {
      EXPECT_THROW(InputText::spool(source, dir.path().string(), kHeld, port::kNoLimit, most),
                   std::bad_alloc);
    }
    EXPECT_TRUE(folderIsEmpty());
  }
  PlainSource failing(sampleText(300000), 4096, true);
  const InputText cut = InputText::spool(failing, dir.path().string(), kHeld);
  EXPECT_TRUE(cut.readFailed());
  EXPECT_FALSE(cut.spoolFailed());
  EXPECT_TRUE(testing_util::sameText(cut.text(), sampleText(300000)));
}

// A folder that takes no file fails the spooling, with the system's reason,
// and only where the source outgrows what may be held.
TEST(InputTextTest, AFolderThatTakesNoFileFailsALongSource) {
  TempDir dir;
  const std::string missing = dir.file("missing");
  PlainSource longSource(sampleText(300000), 4096, false);
  const InputText failed = InputText::spool(longSource, missing, 64 << 10);
  EXPECT_TRUE(failed.spoolFailed());
  EXPECT_NE(failed.spoolError(), 0);
  EXPECT_TRUE(failed.text().empty());
  PlainSource shortSource(sampleText(1000), 4096, false);
  const InputText held = InputText::spool(shortSource, missing, 64 << 10);
  EXPECT_FALSE(held.spoolFailed());
  EXPECT_TRUE(testing_util::sameText(held.text(), sampleText(1000)));
}

InputText openInput(const std::string& path) {
  return InputText::fromFile(port::File::openForReading(path));
}

TEST(InputTextTest, MapsRegularFiles) {
  TempDir dir;
  const std::string text = sampleText(100000);
  {
    const InputText input = openInput(fileIn(dir, "in", text));
    EXPECT_TRUE(testing_util::sameText(input.text(), text));
    EXPECT_NE(input.mappedFile(), nullptr);  // mapped, and kept open for copying
    EXPECT_FALSE(input.readFailed());
    EXPECT_FALSE(input.changed());
  }
  const InputText empty = openInput(fileIn(dir, "empty", ""));
  EXPECT_TRUE(empty.text().empty());
  EXPECT_EQ(empty.mappedFile(), nullptr);  // nothing to map
  EXPECT_FALSE(empty.readFailed());
}

// Pages let go come back as they were, from the file; an input read into
// memory keeps its bytes (its memory is no file's to read them again from).
TEST(InputTextTest, BytesLetGoReadTheSameAgain) {
  TempDir dir;
  const std::string text = sampleText(300000);
  const InputText mapped = openInput(fileIn(dir, "in", text));
  StringSource source(text);
  const InputText read = InputText::read(source);
  for (const InputText* input : {&mapped, &read}) {
    const std::string_view all = input->text();
    for (const std::string_view part :
         {all.substr(5000, 100000), all.substr(1, 10), all.substr(123457), all}) {
      input->letGo(part);
      EXPECT_TRUE(testing_util::sameText(input->text(), text));
    }
  }
}

// Another process rewriting or cutting the input while it is read: the run
// must learn of it, and reading past the new end must not stop the process.
TEST(InputTextTest, SeesTheFileChangeUnderneath) {
  TempDir dir;
  const std::string text = sampleText(1 << 20);
  const std::string path = fileIn(dir, "in", text);
  // Where the system refuses to change a file that is being read (Windows),
  // nothing changes and the run goes on.
  {
    const InputText input = openInput(path);
    writeFile(path, std::string(text.size(), '\0'));  // rewritten in place
    EXPECT_EQ(input.changed(), readFile(path) != text);
  }
  {
    writeFile(path, text);
    const InputText input = openInput(path);
    const bool cut = port::File::openForWriting(path).truncate();
    // Every byte past the new end reads as zero instead of faulting.
    std::size_t nonZero = 0;
    for (const char c : input.text()) nonZero += c != '\0';
    EXPECT_EQ(nonZero, cut ? 0u : text.size());
    EXPECT_EQ(input.changed(), cut);
  }
}

// A mapped input reaches a file sink as a copy of the file, and any other
// sink as plain writes, between what was written before and after.
TEST(FileSinkTest, CopiesFileBytesInOrderWithOtherWrites) {
  TempDir dir;
  const std::string text = sampleText(200000);
  const InputText input = openInput(fileIn(dir, "in", text));
  ASSERT_NE(input.mappedFile(), nullptr);

  const std::string outPath = fileIn(dir, "out", "");
  {
    FileSink file(port::File::openForWriting(outPath));
    file.write("before\n");
    file.writeCopyOf(*input.mappedFile(), 0, input.text());
    file.write("after\n");
    EXPECT_TRUE(file.close());
  }
  EXPECT_TRUE(
      testing_util::sameText(readFile(outPath), platformText("before\n" + text + "after\n")));

  StringSink memory;
  memory.writeCopyOf(*input.mappedFile(), 0, input.text());
  EXPECT_TRUE(testing_util::sameText(memory.text, text));
}

// The echo of a whole input: copied when it has no "\r", converted otherwise.
TEST(EchoTest, WholeInputFromAMappedFile) {
  TempDir dir;
  for (const std::string text : {"Q(R)\nR(A)\na\n", "Q(R)\r\nR(A)\r\na\r"}) {
    const std::string converted = text.find('\r') == std::string::npos ? text : "Q(R)\nR(A)\na";
    const InputText input = openInput(fileIn(dir, "in", text));
    const std::string outPath = fileIn(dir, "out", "");
    StringSink console;
    {
      FileSink file(port::File::openForWriting(outPath));
      echoInput(input, file, console);
      EXPECT_TRUE(file.close());
    }
    const std::string expected = converted + "\n";
    EXPECT_EQ(readFile(outPath), platformText(expected));
    EXPECT_EQ(console.text, expected);
  }
}

}  // namespace
}  // namespace reljoiner
