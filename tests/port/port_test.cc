// The platform seam's files, on whichever platform the suite is built for.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "port/file.h"
#include "port/mapping.h"
#include "port/memory.h"
#include "support/test_files.h"
#include "textio/byte_io.h"

namespace reljoiner {
namespace {

using testing_util::readFile;
using testing_util::TempDir;
using testing_util::writeFile;

TEST(PortFileTest, OpensReadsWritesAndTruncates) {
  TempDir tmp;
  const std::string path = tmp.file("f.txt");
  writeFile(path, "old contents\n");
  {
    // Opened for writing, the file keeps its bytes until it is emptied.
    port::File out = port::File::openForWriting(path);
    ASSERT_TRUE(out.valid());
    EXPECT_EQ(readFile(path), "old contents\n");
    ASSERT_TRUE(out.truncate());
    ASSERT_TRUE(out.write("new\n"));
    EXPECT_TRUE(out.close());
    EXPECT_FALSE(out.valid());
  }
  EXPECT_EQ(readFile(path), "new\n");

  port::File in = port::File::openForReading(path);
  ASSERT_TRUE(in.valid());
  port::FileInfo info;
  ASSERT_TRUE(in.info(info));
  EXPECT_EQ(info.kind, port::FileKind::kRegular);
  EXPECT_EQ(info.size, 4u);
  char buf[16];
  EXPECT_EQ(in.read(buf), 4);
  EXPECT_EQ(std::string(buf, 4), "new\n");
  EXPECT_EQ(in.read(buf), 0);  // the end

  EXPECT_FALSE(port::File::openForReading(tmp.file("missing")).valid());
  EXPECT_FALSE(port::File::openForWriting(tmp.file("no/such/dir/f")).valid());
}

// A temporary file read and written at offsets, and past the system's
// cache where the file system allows: then only aligned reads and writes
// go, until the cache is used again.
TEST(PortFileTest, ReadsAndWritesAtOffsetsThroughTheCacheOrPastIt) {
  TempDir tmp;
  port::File file = port::File::createTemporary(tmp.path().string());
  ASSERT_TRUE(file.valid());
  ASSERT_TRUE(file.writeAt("0123456789", 0));
  ASSERT_TRUE(file.writeAt("xy", 4));
  char buf[16];
  EXPECT_EQ(file.readAt(buf, 0), 10);
  EXPECT_EQ(std::string(buf, 10), "0123xy6789");
  EXPECT_EQ(file.readAt(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_EQ(file.readAt(buf, 10), 0);  // the end

  if (!file.bypassCache(true)) GTEST_SKIP() << "this file system keeps its cache";
  constexpr std::size_t kAlign = port::File::kUncachedAlignment;
  struct alignas(kAlign) Block {
    char bytes[2 * kAlign];
  };
  Block block;
  std::fill(std::begin(block.bytes), std::end(block.bytes), 'b');
  EXPECT_FALSE(file.writeAt("z", 1));  // not aligned: the cache is bypassed
  ASSERT_TRUE(file.writeAt(std::string_view(block.bytes, kAlign), kAlign));
  std::fill(std::begin(block.bytes), std::end(block.bytes), '?');
  // A read that passes the end ends there.
  ASSERT_EQ(file.readAt(block.bytes, 0), static_cast<std::ptrdiff_t>(2 * kAlign));
  EXPECT_EQ(std::string(block.bytes, 10), std::string("0123xy6789"));
  EXPECT_EQ(std::string(block.bytes + 10, kAlign - 10), std::string(kAlign - 10, '\0'));
  EXPECT_EQ(std::string(block.bytes + kAlign, kAlign), std::string(kAlign, 'b'));

  ASSERT_TRUE(file.bypassCache(false));
  ASSERT_TRUE(file.writeAt("end", 2 * kAlign));
  EXPECT_EQ(file.readAt(buf, 2 * kAlign - 1), 4);
  EXPECT_EQ(std::string(buf, 4), "bend");
}

// A temporary file opened again reads the same bytes, where the system can
// open it again at all (not on Windows, where no one may), and bypassing
// the cache on one leaves the other reading as it did: an unaligned read
// through the cache still works beside a reader past it.
TEST(PortFileTest, ATemporaryFileOpenedAgainReadsOnItsOwn) {
  TempDir tmp;
  const port::File file = port::File::createTemporary(tmp.path().string());
  ASSERT_TRUE(file.valid());
  const std::string text(3 * port::File::kUncachedAlignment + 5, 'r');
  ASSERT_TRUE(file.writeAt(text, 0));
  const port::File again = file.reopenForReading();
  if (!again.valid()) GTEST_SKIP() << "a temporary file cannot be opened again here";
  const bool past = file.bypassCache(true);
  char buf[8];
  EXPECT_EQ(again.readAt(buf, 3), 8);
  EXPECT_EQ(std::string(buf, 8), text.substr(3, 8));
  if (past) {
    EXPECT_NE(file.readAt(buf, 3), 8);  // unaligned, past the cache
  }
  EXPECT_FALSE(again.writeAt("w", 0));  // opened for reading only
}

// A folder's free space shrinks as a file there grows (by about as much,
// other writers aside), and a folder that is not there has none to tell.
TEST(PortFileTest, AFoldersFreeSpaceIsTheFileSystems) {
  TempDir tmp;
  const std::uint64_t before = port::freeSpaceIn(tmp.path().string());
  ASSERT_GT(before, 0u);
  ASSERT_NE(before, port::kNoLimit);
  const port::File file = port::File::createTemporary(tmp.path().string());
  ASSERT_TRUE(file.valid());
  constexpr std::uint64_t kWritten = 64 << 20;
  if (before < 4 * kWritten) GTEST_SKIP() << "too little room here to write 64 MB";
  ASSERT_TRUE(file.writeAt(std::string(kWritten, 'f'), 0));
  file.writeBack();
  const std::uint64_t after = port::freeSpaceIn(tmp.path().string());
  EXPECT_LT(after, before - kWritten / 2);
  EXPECT_EQ(port::freeSpaceIn(tmp.file("missing")), port::kNoLimit);
}

TEST(PortFileTest, IdentityFollowsTheFileNotThePath) {
  TempDir tmp;
  std::filesystem::create_directory(tmp.path() / "sub");
  const std::string path = tmp.file("f.txt");
  writeFile(path, "x");
  writeFile(tmp.file("g.txt"), "x");
  port::FileInfo info;
  ASSERT_TRUE(port::File::openForReading(path).info(info));
  EXPECT_EQ(port::fileIdOf(path), info.id);
  EXPECT_EQ(port::fileIdOf(tmp.file("sub/../f.txt")), info.id);
  EXPECT_NE(port::fileIdOf(tmp.file("g.txt")), info.id);
  EXPECT_FALSE(port::fileIdOf(tmp.file("missing")).has_value());
}

TEST(PortMappingTest, MapsAFileAndNotAnEmptyOne) {
  TempDir tmp;
  const std::string path = tmp.file("f.txt");
  writeFile(path, "mapped bytes");
  const port::File file = port::File::openForReading(path);
  const port::MappedFile mapped = port::MappedFile::map(file, 12);
  EXPECT_EQ(mapped.bytes(), "mapped bytes");
  EXPECT_FALSE(mapped.cutShort());
  EXPECT_TRUE(port::MappedFile::map(file, 0).empty());
}

// A sink that failed once stays failed, and later writes go nowhere.
TEST(FileSinkTest, AFailureIsSticky) {
  TempDir tmp;
  FileSink sink(port::File::openForWriting(tmp.file("no/such/dir/f")));
  sink.write("lost");
  sink.flush();
  EXPECT_TRUE(sink.failed());
  EXPECT_FALSE(sink.close());
}

}  // namespace
}  // namespace reljoiner

namespace reljoiner {
namespace {

// The system's reasons are plain ASCII, like every other text of the
// program, whatever the user's language: English on Windows, the C
// library's own words elsewhere.
TEST(PortErrorTest, ReasonsArePlainAscii) {
  for (const int code : {2, 3, 5}) {
    const std::string text = port::errorText(code);
    EXPECT_FALSE(text.empty()) << code;
    for (const char c : text) {
      EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f)
          << code << ": " << text;
    }
  }
}

}  // namespace
}  // namespace reljoiner
