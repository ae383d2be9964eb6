// The seam's POSIX side with pipes and devices: copies that fall back to
// writes, a full disk, an input read from a pipe; the memory limits left.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "port/file.h"
#include "port/mapping.h"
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

// The file system type the system's table of mounts gives the folder: that
// of the longest mount point above it.
std::string mountTypeOf(const std::filesystem::path& folder) {
  const std::string path = std::filesystem::canonical(folder).string();
  std::istringstream mounts(testing_util::readFile("/proc/self/mounts"));
  std::string device, point, type, rest;
  std::size_t longest = 0;
  std::string found;
  while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
    const bool above = point == "/" || path == point || path.starts_with(point + "/");
    if (above && point.size() >= longest) {
      longest = point.size();
      found = type;
    }
  }
  return found;
}

// A folder is in memory where the table of mounts says tmpfs or ramfs, and
// nowhere else; a folder that is not there is not.
TEST(PortFileTest, AFolderInMemoryIsToldFromTheMounts) {
  TempDir tmp;
  std::filesystem::create_directory(tmp.path() / "sub");
  int inMemory = 0;
  for (const std::string folder : {"/dev/shm", "/run", "/tmp", "/", "/proc", "/sys"}) {
    if (!std::filesystem::is_directory(folder)) continue;
    SCOPED_TRACE(folder);
    const std::string type = mountTypeOf(folder);
    const bool expected = type == "tmpfs" || type == "ramfs";
    EXPECT_EQ(port::isInMemory(folder), expected) << type;
    inMemory += expected ? 1 : 0;
  }
  const std::string sub = (tmp.path() / "sub").string();
  EXPECT_EQ(port::isInMemory(sub), mountTypeOf(sub) == "tmpfs");
  EXPECT_FALSE(port::isInMemory(tmp.file("missing")));
  if (inMemory == 0) GTEST_SKIP() << "no folder here is in memory";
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

// Under a limit that counts the output's pages, a copy's whole pages go to
// the disk straight from the input's, none left in the cache to be written
// back; a copy that starts off a page boundary goes through the cache. The
// file is whole either way.
TEST(FileSinkPosixTest, UnderALimitACopysWholePagesGoPastTheCache) {
  TempDir dir;
  const std::string text = sampleText((4 << 20) + 123);
  const InputText input = mappedInput(dir, text);
  ASSERT_NE(input.mappedFile(), nullptr);
  {
    const port::File probe = port::File::openForWriting(dir.file("probe"));
    if (!probe.bypassCache(true)) GTEST_SKIP() << "no writes past the cache here";
  }
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (const std::string head : {"", "Q(R)\n"}) {
    SCOPED_TRACE(testing::PrintToString(head));
    const std::string path = dir.file("out");
    {
      FileSink sink(port::File::openForWriting(path));
      sink.writeBehindEvery(1 << 20);
      sink.write(head);
      // A megabyte at a time, as the echo copies.
      for (std::size_t from = 0; from < text.size(); from += 1 << 20) {
        sink.writeCopyOf(*input.mappedFile(), from, input.text().substr(from, 1 << 20));
      }
      sink.write("\n");
      ASSERT_TRUE(sink.close());
    }
    // What the cache holds of the file, before it is read back.
    const std::size_t size = head.size() + text.size() + 1;
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    void* const mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    std::vector<unsigned char> resident((size + page - 1) / page);
    ASSERT_EQ(::mincore(mapped, size, resident.data()), 0);
    std::size_t cached = 0;
    for (const unsigned char p : resident) cached += p & 1;
    ::munmap(mapped, size);
    if (head.empty()) {
      EXPECT_LE(cached, 1u) << "of " << resident.size() << " pages";  // the last, part of one
    }
    EXPECT_TRUE(testing_util::sameText(testing_util::readFile(path), head + text + "\n"));
  }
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

// The pages of `bytes` (which start on a page) that the cache holds.
std::vector<bool> residentPages(std::string_view bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((bytes.size() + page - 1) / page);
  void* const start = const_cast<char*>(bytes.data());
  if (::mincore(start, bytes.size(), resident.data()) != 0) return {};
  std::vector<bool> held(resident.size());
  for (std::size_t p = 0; p < resident.size(); ++p) held[p] = (resident[p] & 1) != 0;
  return held;
}

std::size_t countIn(const std::vector<bool>& held, std::size_t from, std::size_t to) {
  return static_cast<std::size_t>(std::count(held.begin() + static_cast<std::ptrdiff_t>(from),
                                             held.begin() + static_cast<std::ptrdiff_t>(to), true));
}

// A range paced for a pass that fetches ahead itself: a page touched there
// brings in no pages past it (read ahead as far as a disk reads, 8 MB, the
// pages of three passes in a small group pushed one another out before they
// were read), and a fetch brings in the pages asked for, no more.
TEST(MappedFilePosixTest, APacedRangeHoldsWhatIsTouchedOrFetched) {
  TempDir dir;
  const std::string path = dir.file("in");
  const std::size_t size = 32 << 20;
  writeFile(path, sampleText(size));
  const port::File file = port::File::openForReading(path);
  if (port::readAheadOf(file) == 0) GTEST_SKIP() << "the system says nothing of reading ahead";
  file.writeBack();
  file.dropCached(0, size);
  const port::MappedFile mapped =
      port::MappedFile::map(file, size, port::MappedFile::Use::kInOrder);
  ASSERT_FALSE(mapped.empty());
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t pages = size / page;
  if (countIn(residentPages(mapped.bytes()), 0, pages) > pages / 64) {
    GTEST_SKIP() << "the file's pages stay in the cache here";
  }
  mapped.paceRange(0, size);
  const volatile char touched = mapped.bytes()[10 * page];
  EXPECT_NE(touched, '\0');
  EXPECT_LE(countIn(residentPages(mapped.bytes()), 11, pages), 32u);
  // A fetch reads in the background: its pages come within the minute.
  const std::size_t first = (4 << 20) / page;
  const std::size_t last = (6 << 20) / page;
  mapped.fetch(first * page, (last - first) * page);
  std::vector<bool> held;
  for (int tries = 0; tries < 600; ++tries) {
    held = residentPages(mapped.bytes());
    if (countIn(held, first, last) == last - first) break;
    ::usleep(100000);
  }
  EXPECT_EQ(countIn(held, first, last), last - first);
  EXPECT_LE(countIn(held, (8 << 20) / page, pages), 32u);
}

TEST(InputTextPosixTest, APipeIsReadNotMapped) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "Q(R)\n", 5), 5);
  ::close(fds[1]);
  port::File end = port::File::openForReading("/dev/fd/" + std::to_string(fds[0]));
  port::FileInfo info;
  ASSERT_TRUE(end.info(info));
  EXPECT_EQ(info.kind, port::FileKind::kPipe);  // which alone goes to a file past the memory
  const InputText piped = InputText::fromFile(std::move(end));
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
