// The seam's POSIX side with pipes and devices: copies that fall back to
// writes, a full disk, an input read from a pipe; the memory limits left.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "port/file.h"
#include "port/memory.h"
#include "support/same_text.h"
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
  EXPECT_TRUE(testing_util::sameText(got, text));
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

namespace reljoiner {
namespace {

// The limits a shell's ulimit sets are read back as what is left under
// them: in a child, so that the test's own process keeps its limits.
TEST(PortMemoryTest, ReadsTheResourceLimitsLeft) {
  if (testing_util::kSanitized) GTEST_SKIP() << "the sanitizers need more address space";
  constexpr std::uint64_t kLimit = std::uint64_t{768} << 20;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{kLimit, kLimit};
    if (::setrlimit(RLIMIT_DATA, &limit) != 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    const port::MemoryLimits left = port::readMemoryLimits();
    // Less than the limit (the process has mapped some already), and most of it.
    const bool data = left.data < kLimit && left.data > kLimit / 2;
    const bool space = left.addressSpace < kLimit && left.addressSpace > 0;
    ::_exit(data && space ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PortMemoryTest, ReadsTheMachinesAvailableMemory) {
  const port::MemoryLimits left = port::readMemoryLimits();
  EXPECT_NE(left.available, port::kNoLimit);
  EXPECT_GT(left.available, 0u);
  void* block = std::malloc(1000);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(port::allocatedSize(block), 1000u);
  std::free(block);
}

}  // namespace
}  // namespace reljoiner
