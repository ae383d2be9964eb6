// Temporary files written and read back line by line and block by block,
// through the system's cache and past it (aligned blocks lent by the
// folder, the last bytes and short reads through the cache).

#include "query/spill.h"

#include <gtest/gtest.h>
#if defined(__linux__)
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#endif

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/memory_budget.h"
#include "support/limit_for.h"
#include "support/same_text.h"
#include "support/test_files.h"

namespace reljoiner {
namespace {

using testing_util::TempDir;

// Lines of every length around the alignment the cache's bypass asks for,
// and a few longer than a lent block.
std::vector<std::string> randomLines(std::mt19937& rng, std::size_t bytes) {
  const std::size_t kAlign = port::File::kUncachedAlignment;
  const std::vector<std::size_t> lengths = {0,
                                            1,
                                            7,
                                            kAlign - 1,
                                            kAlign,
                                            kAlign + 1,
                                            3 * kAlign - 2,
                                            SpillFolder::kSmallBlockBytes + 5,
                                            SpillFolder::kBlockBytes + 5};
  std::vector<std::string> lines;
  std::size_t total = 0;
  while (total < bytes) {
    const std::size_t length =
        rng() % 4 == 0 ? lengths[rng() % lengths.size()] : static_cast<std::size_t>(rng() % 200);
    std::string line(length, static_cast<char>('a' + lines.size() % 26));
    if (!line.empty()) line[0] = static_cast<char>('0' + lines.size() % 10);
    total += line.size() + 1;
    lines.push_back(std::move(line));
  }
  return lines;
}

port::File written(SpillFolder& folder, const std::vector<std::string>& lines,
                   std::size_t bufferBytes) {
  SpillWriter writer(folder, bufferBytes);
  for (const std::string& line : lines) {
    writer.buffer().append(line.data(), line.size());
    writer.buffer().push_back('\n');
    writer.flushIfFull();
  }
  return writer.finish();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A folder past the cache made where the budget has little room: its blocks
// are the small ones.
std::unique_ptr<SpillFolder> folderOf(const std::string& path, bool uncached, bool small) {
  MemoryBudget::settleThread();
  const std::uint64_t limit = MemoryBudget::limit();
  if (small) MemoryBudget::setLimit(MemoryBudget::charged() + (8 << 20));
  auto folder = std::make_unique<SpillFolder>(path, uncached);
  MemoryBudget::setLimit(limit);
  return folder;
}

TEST(SpillFileTest, LinesComeBackAsWrittenThroughTheCacheOrPastIt) {
  std::mt19937 rng(7);
  TempDir tmp;
  for (const int mode : {0, 1, 2}) {
    const bool uncached = mode > 0;
    for (const auto& [bufferBytes, aheadBytes] :
         std::vector<std::pair<std::size_t, std::size_t>>{{1, 0},
                                                          {64, 0},
                                                          {4095, 0},
                                                          {4096, 0},
                                                          {5000, 0},
                                                          {1 << 20, 0},
                                                          {64, 4096},
                                                          {5000, 4095},
                                                          {5000, 12000},
                                                          {1 << 16, 1 << 16}}) {
      SCOPED_TRACE(testing::Message()
                   << (uncached ? "uncached" : "cached") << (mode == 2 ? ", small blocks" : "")
                   << ", buffers of " << bufferBytes << ", read ahead " << aheadBytes);
      const auto made = folderOf(tmp.path().string(), uncached, mode == 2);
      SpillFolder& folder = *made;
      ASSERT_EQ(folder.uncached(), uncached);
      const std::vector<std::string> lines = randomLines(rng, 1 << 20);
      SpillReader reader(folder, written(folder, lines, bufferBytes), bufferBytes, aheadBytes);
      std::string_view line;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_TRUE(reader.nextLine(line)) << "line " << i;
        ASSERT_EQ(line, lines[i]) << "line " << i;
      }
      EXPECT_FALSE(reader.nextLine(line));
      // Again from the start, a block at a time, of sizes that fall between
      // the lines and the alignment.
      for (const std::size_t target : {std::size_t{1}, std::size_t{5000}, std::size_t{1} << 20}) {
        reader.rewind();
        std::string text;
        PodBuffer<char> block;
        while (reader.nextLines(target, block)) text.append(block.data(), block.size());
        EXPECT_TRUE(testing_util::sameText(text, joined(lines))) << "blocks of " << target;
      }
      EXPECT_FALSE(folder.failed());
    }
  }
}

// A reader reading ahead has a block's read under way on the folder's thread
// whenever it stops: moved (a list of readers that grows), rewound halfway
// or dropped there, it reads on from where it stood, from the start, or
// not at all, and every file holds its own lines.
TEST(SpillFileTest, ReadersMovedRewoundOrDroppedWhileReadingAhead) {
  TempDir tmp;
  SpillFolder folder(tmp.path().string(), true);
  ASSERT_TRUE(folder.uncached());
  ASSERT_TRUE(folder.readsAhead());
  std::mt19937 rng(13);
  constexpr std::size_t kFiles = 24;
  std::vector<std::vector<std::string>> lines(kFiles);
  std::vector<SpillReader> readers;
  std::vector<std::size_t> next(kFiles, 0);  // each reader's next line
  std::string_view line;
  for (std::size_t f = 0; f < kFiles; ++f) {
    lines[f] = randomLines(rng, 64 << 10);
    readers.emplace_back(folder, written(folder, lines[f], 4096), 4096, 4096 * (1 + f % 3));
    // Past its first block, so that the next is being read as the list
    // grows and moves it.
    for (; next[f] < lines[f].size() / 4; ++next[f]) {
      ASSERT_TRUE(readers[f].nextLine(line));
      ASSERT_EQ(line, lines[f][next[f]]) << "file " << f << ", line " << next[f];
    }
    if (f % 5 == 0) {
      SpillReader dropped(folder, written(folder, lines[f], 4096), 4096, 8192);
      ASSERT_TRUE(dropped.nextLine(line));
    }
  }
  for (std::size_t f = 0; f < kFiles; ++f) {
    SCOPED_TRACE(testing::Message() << "file " << f);
    if (f % 2 == 1) {
      readers[f].rewind();
      next[f] = 0;
    }
    for (; next[f] < lines[f].size(); ++next[f]) {
      ASSERT_TRUE(readers[f].nextLine(line)) << "line " << next[f];
      ASSERT_EQ(line, lines[f][next[f]]) << "line " << next[f];
    }
    EXPECT_FALSE(readers[f].nextLine(line));
  }
  EXPECT_FALSE(folder.failed());
}

// More writers and readers at once than the folder has blocks to lend:
// each waits its turn, and every file holds its own lines.
TEST(SpillFileTest, ManyFilesAtOnceShareTheLentBlocks) {
  TempDir tmp;
  SpillFolder folder(tmp.path().string(), true);
  constexpr std::size_t kFiles = 2 * SpillFolder::kMostBlocks + 1;
  std::vector<std::vector<std::string>> lines(kFiles);
  std::vector<std::string> back(kFiles);
  std::vector<std::thread> threads;
  for (std::size_t f = 0; f < kFiles; ++f) {
    std::mt19937 rng(static_cast<unsigned>(f));
    lines[f] = randomLines(rng, 2 << 20);
    threads.emplace_back([&, f] {
      SpillReader reader(folder, written(folder, lines[f], 4096 + f), 4096);
      PodBuffer<char> block;
      while (reader.nextLines(1 << 16, block)) back[f].append(block.data(), block.size());
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t f = 0; f < kFiles; ++f) {
    EXPECT_TRUE(testing_util::sameText(back[f], joined(lines[f]))) << "file " << f;
  }
  EXPECT_FALSE(folder.failed());
}

// Past the cache a block of lines comes a lent block at a time, and its
// last read can take it past its target by the reader's buffer: a block
// that grew then, with the lines in it, held them twice for a moment, more
// than a budget with room for the block itself has (a partitioned join's
// slices of long rows, each thread's, ran out so now and then).
TEST(SpillFileTest, ABlockOfLinesNeedsNoRoomBeyondItself) {
  TempDir tmp;
  SpillFolder folder(tmp.path().string(), true);
  ASSERT_TRUE(folder.uncached());
  // Lines of no multiple of a page, so that reads end inside them.
  const std::vector<std::string> lines(3000, std::string(3001, 'x'));
  constexpr std::size_t kBuffer = 64 << 10;
  constexpr std::size_t kTarget = SpillFolder::kBlockBytes * 3 / 2 + 123;
  SpillReader reader(folder, written(folder, lines, 1 << 20), kBuffer);
  PodBuffer<char> block;
  std::string text;
  {
    // The block and the reader's buffer, and a little.
    const testing_util::LimitFor limit(kTarget + 3 * kBuffer);
    while (reader.nextLines(kTarget, block)) text.append(block.data(), block.size());
  }
  EXPECT_TRUE(testing_util::sameText(text, joined(lines)));
  EXPECT_FALSE(folder.failed());
}

// A piece larger than a writer's buffer goes in a buffer's room at a time:
// grown to take it whole, the buffer held it twice for a moment, more than
// a budget with room for the buffer has (a fold's step whose merge wrote
// pieces larger than its rows' buffer, under a 16 MB group, ran out so).
TEST(SpillFileTest, APieceLargerThanTheBufferNeedsNoRoomBeyondIt) {
  std::mt19937 rng(17);
  TempDir tmp;
  for (const bool uncached : {false, true}) {
    SCOPED_TRACE(uncached ? "uncached" : "cached");
    SpillFolder folder(tmp.path().string(), uncached);
    ASSERT_EQ(folder.uncached(), uncached);
    const std::vector<std::string> lines = randomLines(rng, 3 << 20);
    const std::string text = joined(lines);
    constexpr std::size_t kBuffer = 64 << 10;
    SpillWriter writer(folder, kBuffer);
    const std::string_view bytes(text);
    writer.append(bytes.substr(0, 1000));  // the buffer's room taken
    {
      const testing_util::LimitFor limit(16 << 10);
      writer.append(bytes.substr(1000));
    }
    SpillReader reader(folder, writer.finish(), 1 << 20);
    std::string back;
    PodBuffer<char> block;
    while (reader.nextLines(1 << 20, block)) back.append(block.data(), block.size());
    EXPECT_TRUE(testing_util::sameText(back, text));
    EXPECT_FALSE(folder.failed());
  }
}

// Past the cache a writer's blocks are written on the folder's own thread
// while the writer goes on: a writer moved meanwhile (a list of writers that
// grows) still has every block in its file, and one dropped before it is
// finished waits for its writes rather than close the file under them.
TEST(SpillFileTest, WritersMovedOrDroppedWhileTheirWritesAreUnderway) {
  TempDir tmp;
  SpillFolder folder(tmp.path().string(), true);
  ASSERT_TRUE(folder.uncached());
  std::mt19937 rng(11);
  constexpr std::size_t kFiles = 40;
  std::vector<std::vector<std::string>> lines(kFiles);
  std::vector<SpillWriter> writers;
  for (std::size_t f = 0; f < kFiles; ++f) {
    // Growing, the list moves every writer before this one, the last one's
    // last block just handed over.
    writers.emplace_back(folder, 8192);
    lines[f] = randomLines(rng, 256 << 10);
    for (const std::string& line : lines[f]) {
      writers[f].buffer().append(line.data(), line.size());
      writers[f].buffer().push_back('\n');
      writers[f].flushIfFull();
    }
    if (f % 8 == 0) {
      SpillWriter dropped(folder, 4096);
      dropped.buffer().resizeForOverwrite(64 << 10);
      dropped.flushIfFull();
    }
  }
  for (std::size_t f = 0; f < kFiles; ++f) {
    SpillReader reader(folder, writers[f].finish(), 4096);
    std::string back;
    PodBuffer<char> block;
    while (reader.nextLines(1 << 16, block)) back.append(block.data(), block.size());
    EXPECT_TRUE(testing_util::sameText(back, joined(lines[f]))) << "file " << f;
  }
  EXPECT_FALSE(folder.failed());
}

#if defined(__linux__)
// A file system that fills while a file is written, through the cache or
// past it: the folder fails with the system's reason, and what is read
// back is no more than what was written.
TEST(SpillFileTest, AFullFileSystemFailsTheFolderThroughTheCacheOrPastIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  TempDir tmp;
  const std::filesystem::path small = tmp.path() / "small";
  std::filesystem::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  std::mt19937 rng(5);
  for (const bool uncached : {false, true}) {
    SCOPED_TRACE(uncached ? "uncached" : "cached");
    SpillFolder folder(small.string(), uncached);
    const std::vector<std::string> lines = randomLines(rng, 3 << 20);
    SpillReader reader(folder, written(folder, lines, 64 << 10), 64 << 10);
    EXPECT_TRUE(folder.failed());
    EXPECT_EQ(folder.error(), ENOSPC);
    std::string_view line;
    std::size_t read = 0;
    while (reader.nextLine(line)) ++read;
    EXPECT_LT(read, lines.size());
  }
  ::umount(small.c_str());
}
#endif

}  // namespace
}  // namespace reljoiner
