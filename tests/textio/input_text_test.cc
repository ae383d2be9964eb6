#include "textio/input_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "e2e/process.h"
#include "textio/byte_io.h"
#include "textio/echo.h"

namespace reljoiner {
namespace {

using testing_util::readFile;
using testing_util::TempDir;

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
      EXPECT_TRUE(fromSized.text() == text);
      EXPECT_FALSE(fromSized.readFailed());
      EXPECT_EQ(fromSized.fd(), -1);
      PlainSource unsized(text, chunk, false);
      EXPECT_TRUE(InputText::read(unsized).text() == text);
    }
  }
}

TEST(InputTextTest, AReadErrorKeepsWhatCameBefore) {
  PlainSource source(sampleText(100000), 4096, true);
  const InputText input = InputText::read(source);
  EXPECT_TRUE(input.readFailed());
  EXPECT_TRUE(input.text() == sampleText(100000));
}

TEST(InputTextTest, MapsRegularFilesAndReadsTheRest) {
  TempDir dir;
  const std::string text = sampleText(100000);
  {
    const InputText input =
        InputText::fromFd(UniqueFd(::open(fileIn(dir, "in", text).c_str(), O_RDONLY)));
    EXPECT_TRUE(input.text() == text);
    EXPECT_GE(input.fd(), 0);  // mapped, and kept open for copying
    EXPECT_FALSE(input.readFailed());
  }
  {
    const InputText empty =
        InputText::fromFd(UniqueFd(::open(fileIn(dir, "empty", "").c_str(), O_RDONLY)));
    EXPECT_TRUE(empty.text().empty());
    EXPECT_FALSE(empty.readFailed());
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "Q(R)\n", 5), 5);
  ::close(fds[1]);
  const InputText piped = InputText::fromFd(UniqueFd(fds[0]));
  EXPECT_EQ(piped.text(), "Q(R)\n");
  EXPECT_EQ(piped.fd(), -1);
}

// A mapped input reaches a file sink as a copy of the file, and any other
// sink as plain writes, between what was written before and after.
TEST(FdSinkTest, CopiesFileBytesInOrderWithOtherWrites) {
  TempDir dir;
  const std::string text = sampleText(200000);
  const InputText input =
      InputText::fromFd(UniqueFd(::open(fileIn(dir, "in", text).c_str(), O_RDONLY)));
  ASSERT_GE(input.fd(), 0);

  const std::string outPath = fileIn(dir, "out", "");
  {
    FdSink file(UniqueFd(::open(outPath.c_str(), O_WRONLY)));
    file.write("before\n");
    EXPECT_TRUE(file.writeCopyOf(input.fd(), 0, input.text()));
    file.write("after\n");
    EXPECT_TRUE(file.close());
  }
  EXPECT_TRUE(readFile(outPath) == "before\n" + text + "after\n");

  FdSink full(UniqueFd(::open("/dev/full", O_WRONLY)));
  EXPECT_FALSE(full.writeCopyOf(input.fd(), 0, input.text()));
  EXPECT_TRUE(full.failed());

  StringSink memory;
  EXPECT_TRUE(memory.writeCopyOf(input.fd(), 0, input.text()));
  EXPECT_TRUE(memory.text == text);
}

TEST(FdSinkTest, CopyIntoAPipeFallsBackToWrites) {
  TempDir dir;
  const std::string text = sampleText(30000);  // fits the pipe's buffer
  const InputText input =
      InputText::fromFd(UniqueFd(::open(fileIn(dir, "in", text).c_str(), O_RDONLY)));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    FdSink sink{UniqueFd(fds[1])};
    EXPECT_TRUE(sink.writeCopyOf(input.fd(), 0, input.text()));
    EXPECT_TRUE(sink.close());
  }
  std::string got(text.size() + 1, '\0');
  std::size_t n = 0;
  for (ssize_t k; (k = ::read(fds[0], got.data() + n, got.size() - n)) > 0;) {
    n += static_cast<std::size_t>(k);
  }
  ::close(fds[0]);
  got.resize(n);
  EXPECT_TRUE(got == text);
}

// The echo of a whole input: copied when it has no "\r", converted otherwise.
TEST(EchoTest, WholeInputFromAMappedFile) {
  TempDir dir;
  for (const std::string text : {"Q(R)\nR(A)\na\n", "Q(R)\r\nR(A)\r\na\r"}) {
    const std::string converted = text.find('\r') == std::string::npos ? text : "Q(R)\nR(A)\na";
    const InputText input =
        InputText::fromFd(UniqueFd(::open(fileIn(dir, "in", text).c_str(), O_RDONLY)));
    const std::string outPath = fileIn(dir, "out", "");
    StringSink console;
    {
      FdSink file(UniqueFd(::open(outPath.c_str(), O_WRONLY)));
      EchoSink echo(file, console);
      echo.writeInput(input.text(), input.fd());
      echo.finish();
      EXPECT_TRUE(file.close());
    }
    const std::string expected = converted + "\n";
    EXPECT_EQ(readFile(outPath), expected);
    EXPECT_EQ(console.text, expected);
  }
}

}  // namespace
}  // namespace reljoiner
