// The seam's POSIX side with pipes and devices: copies that fall back to
// writes, a full disk, an input read from a pipe.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "port/file.h"
#include "support/test_files.h"
#include "textio/byte_io.h"
#include "textio/input_text.h"

namespace reljoiner {
namespace {

using testing_util::TempDir;
using testing_util::writeFile;

std::string sampleText(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ",x\n";
  text.resize(size);
  return text;
}

InputText mappedInput(const TempDir& dir, const std::string& text) {
  writeFile(dir.file("in"), text);
  return InputText::fromFile(port::File::openForReading(dir.file("in")));
}

// Where the kernel cannot copy (into a pipe), the sink writes the bytes.
TEST(FileSinkPosixTest, CopyIntoAPipeFallsBackToWrites) {
  TempDir dir;
  const std::string text = sampleText(30000);  // fits the pipe's buffer
  const InputText input = mappedInput(dir, text);
  ASSERT_NE(input.mappedFile(), nullptr);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    // Written through /dev/fd, as the program would open a pipe it was given.
    FileSink sink(port::File::openForWriting("/dev/fd/" + std::to_string(fds[1])));
    ::close(fds[1]);
    sink.writeCopyOf(*input.mappedFile(), 0, input.text());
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

TEST(FileSinkPosixTest, AFullDiskFailsTheCopyAndTheWrites) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TempDir dir;
  const InputText input = mappedInput(dir, sampleText(200000));
  FileSink copied(port::File::openForWriting("/dev/full"));
  copied.writeCopyOf(*input.mappedFile(), 0, input.text());
  EXPECT_TRUE(copied.failed());
  FileSink written(port::File::openForWriting("/dev/full"));
  written.write("a line\n");
  written.flush();
  EXPECT_TRUE(written.failed());
  EXPECT_FALSE(written.close());
}

TEST(InputTextPosixTest, APipeIsReadNotMapped) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "Q(R)\n", 5), 5);
  ::close(fds[1]);
  const InputText piped =
      InputText::fromFile(port::File::openForReading("/dev/fd/" + std::to_string(fds[0])));
  ::close(fds[0]);
  EXPECT_EQ(piped.text(), "Q(R)\n");
  EXPECT_EQ(piped.mappedFile(), nullptr);
  EXPECT_FALSE(piped.changed());
}

}  // namespace
}  // namespace reljoiner
