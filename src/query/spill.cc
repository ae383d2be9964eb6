#include "query/spill.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <system_error>
#include <utility>

#include "base/memory_budget.h"

namespace reljoiner {

SpillFolder::SpillFolder(std::string path, bool uncached)
    : path_(std::move(path)), uncached_(uncached) {
  if (!uncached_) return;
  // Large blocks where they take a sixteenth of the budget's room at most,
  // small ones where the room holds them, else the cache.
  const std::uint64_t limit = MemoryBudget::limit();
  const std::uint64_t charged = MemoryBudget::charged();
  const std::uint64_t room = limit == MemoryBudget::kUnlimited ? limit
                             : limit > charged                 ? limit - charged
                                                               : 0;
  std::size_t blockBytes = kBlockBytes;
  if (room / 16 < kMostBlocks * kBlockBytes) blockBytes = kSmallBlockBytes;
  if (room < kMostBlocks * blockBytes) {
    uncached_ = false;
    return;
  }
  for (std::size_t i = 0; i < kMostBlocks; ++i) {
    std::vector<UncachedPage>& block = blocks_.emplace_back(blockBytes / sizeof(UncachedPage));
    free_.push_back(std::span<char>(reinterpret_cast<char*>(block.data()), blockBytes));
  }
  // Each queued write holds a block: the queue never grows past them.
  queue_.reserve(kMostBlocks);
  closing_.reserve(kMostClosing);
  try {
    writer_ = std::thread([this] { writeQueued(); });
    reader_ = std::thread([this] { readQueued(); });
  } catch (const std::system_error&) {
    // Writes wait in the caller, and reads are made as they are asked for,
    // as they would have been without the threads.
  } catch (const std::bad_alloc&) {
  }
}

SpillFolder::~SpillFolder() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_one();
  readsQueued_.notify_one();
  if (writer_.joinable()) writer_.join();
  if (reader_.joinable()) reader_.join();
}

port::File SpillFolder::create() {
  if (failed()) return port::File();
  port::File file = port::File::createTemporary(path_);
  if (!file.valid()) fail(port::lastError());
  return file;
}

void SpillFolder::fail(int error) {
  if (failed_.exchange(true)) return;
  error_ = error;
}

SpillFolder::Lease SpillFolder::lend() {
  std::unique_lock lock(mutex_);
  given_.wait(lock, [&] { return !free_.empty(); });
  const std::span<char> bytes = free_.back();
  free_.pop_back();
  return Lease(*this, bytes);
}

SpillFolder::Lease::~Lease() { folder_.give(bytes_); }

void SpillFolder::give(std::span<char> block) {
  {
    const std::lock_guard lock(mutex_);
    free_.push_back(block);
  }
  given_.notify_one();
}

void SpillFolder::InFlight::wait() const {
  std::unique_lock lock(mutex_);
  settled_.wait(lock, [&] { return count_ == 0; });
}

void SpillFolder::InFlight::add() {
  const std::lock_guard lock(mutex_);
  ++count_;
}

void SpillFolder::InFlight::done() {
  // Told under the lock: once a waiter may go on (and end this), nothing
  // here is touched again.
  const std::lock_guard lock(mutex_);
  if (--count_ == 0) settled_.notify_all();
}

void SpillFolder::writeUncached(const port::File& file, std::string_view bytes,
                                std::uint64_t offset, InFlight& inFlight) {
  while (!bytes.empty()) {
    std::span<char> block;
    {
      std::unique_lock lock(mutex_);
      given_.wait(lock, [&] { return !free_.empty(); });
      block = free_.back();
      free_.pop_back();
    }
    const std::size_t n = std::min(bytes.size(), block.size());
    std::memcpy(block.data(), bytes.data(), n);
    const Write job(file, block, n, offset, inFlight);
    inFlight.add();
    if (writer_.joinable()) {
      {
        const std::lock_guard lock(mutex_);
        queue_.push_back(job);
      }
      queued_.notify_one();
    } else {
      write(job);
    }
    bytes.remove_prefix(n);
    offset += n;
  }
}

void SpillFolder::write(const Write& job) {
  const std::string_view bytes(job.block.data(), job.size);
  if (!failed() && !job.file->writeAt(bytes, job.offset)) {
    // A file system that takes the flag but not the writes: this file
    // through the cache from now on.
    if (!job.file->bypassCache(false) || !job.file->writeAt(bytes, job.offset)) {
      fail(port::lastError());
    }
  }
  give(job.block);
  job.inFlight->done();
}

bool SpillFolder::readAhead(const port::File& file, std::span<char> to, std::uint64_t offset,
                            PendingRead& read) {
  if (!reader_.joinable()) return false;
  read.done_ = false;
  {
    const std::lock_guard lock(mutex_);
    reads_.emplace_back(file, to, offset, read);
    // Only once queued: a queue that could not grow leaves nothing to wait for.
    read.pending_ = true;
  }
  readsQueued_.notify_one();
  return true;
}

std::ptrdiff_t SpillFolder::PendingRead::wait() {
  std::unique_lock lock(mutex_);
  settled_.wait(lock, [&] { return done_; });
  pending_ = false;
  return got_;
}

void SpillFolder::PendingRead::settle(std::ptrdiff_t got) {
  // Told under the lock, as InFlight::done is.
  const std::lock_guard lock(mutex_);
  got_ = got;
  done_ = true;
  settled_.notify_all();
}

void SpillFolder::readQueued() {
  for (;;) {
    std::unique_lock lock(mutex_);
    readsQueued_.wait(lock, [&] { return stopping_ || !reads_.empty(); });
    if (reads_.empty()) break;
    const Read job = reads_.front();
    reads_.pop_front();
    lock.unlock();
    job.read->settle(job.file->readAt(job.to, job.offset));
  }
  MemoryBudget::settleThread();
}

void SpillFolder::close(port::File file) {
  if (!file.valid() || !writer_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    if (closing_.size() == closing_.capacity()) return;
    closing_.push_back(std::move(file));
  }
  queued_.notify_one();
}

void SpillFolder::writeQueued() {
  for (;;) {
    std::unique_lock lock(mutex_);
    queued_.wait(lock, [&] { return stopping_ || !queue_.empty() || !closing_.empty(); });
    if (!queue_.empty()) {
      const Write job = queue_.front();
      queue_.erase(queue_.begin());
      lock.unlock();
      write(job);
    } else if (!closing_.empty()) {
      port::File file = std::move(closing_.back());
      closing_.pop_back();
      lock.unlock();
      // Closed here, outside the lock.
    } else {
      break;
    }
  }
  MemoryBudget::settleThread();
}

namespace {

constexpr std::size_t kAlignment = port::File::kUncachedAlignment;

}  // namespace

SpillWriter::SpillWriter(SpillFolder& folder, std::size_t bufferBytes)
    : folder_(&folder),
      file_(folder.create()),
      bufferBytes_(std::max<std::size_t>(bufferBytes, 1)),
      uncached_(folder.uncached() && file_.valid() && file_.bypassCache(true)) {
  buffer_.reserve(bufferBytes_ + (bufferBytes_ >> 2));
}

namespace {

port::File settledFile(port::File& file, const SpillFolder::InFlight& inFlight) {
  inFlight.wait();
  return std::move(file);
}

}  // namespace

SpillWriter::SpillWriter(SpillWriter&& other) noexcept
    : folder_(other.folder_),
      file_(settledFile(other.file_, other.inFlight_)),
      bufferBytes_(other.bufferBytes_),
      buffer_(std::move(other.buffer_)),
      written_(other.written_),
      uncached_(other.uncached_) {}

SpillWriter::~SpillWriter() { inFlight_.wait(); }

void SpillWriter::append(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t n = bytes.size();
    if (buffer_.size() < bufferBytes_) n = std::min(n, bufferBytes_ - buffer_.size());
    buffer_.append(bytes.data(), n);
    bytes.remove_prefix(n);
    flushIfFull();
  }
}

void SpillWriter::flush(bool all) {
  std::size_t count = buffer_.size();
  if (uncached_ && !all) count -= count % kAlignment;
  if (count == 0) return;
  const std::string_view bytes(buffer_.data(), count);
  if (!file_.valid() || folder_->failed()) {
    folder_->fail(0);
  } else if (!put(bytes)) {
    folder_->fail(port::lastError());
  } else if (!uncached_) {
    // These pages start on their way to the disk: clean, they are the
    // kernel's to drop when memory is short, and read back from memory
    // where it is not.
    file_.writeBehind(written_, bytes.size());
  }
  written_ += count;
  const std::size_t rest = buffer_.size() - count;
  if (rest > 0) std::memmove(buffer_.data(), buffer_.data() + count, rest);
  buffer_.resizeForOverwrite(rest);
}

bool SpillWriter::put(std::string_view bytes) {
  if (uncached_ && bytes.size() % kAlignment == 0) {
    folder_->writeUncached(file_, bytes, written_, inFlight_);
    return true;  // a failure is the folder's
  }
  // The last bytes, less than a page, through the cache, behind the rest.
  if (uncached_) {
    inFlight_.wait();
    uncached_ = false;
    file_.bypassCache(false);
  }
  return file_.writeAt(bytes, written_);
}

port::File SpillWriter::finish() {
  flush(true);
  inFlight_.wait();
  buffer_ = PodBuffer<char>();
  if (folder_->failed() || !file_.rewind()) {
    folder_->fail(port::lastError());
    return port::File();
  }
  return std::move(file_);
}

SpillReader::SpillReader(SpillFolder& folder, port::File file, std::size_t bufferBytes,
                         std::size_t aheadBytes)
    : folder_(&folder),
      file_(std::move(file)),
      bufferBytes_(std::max<std::size_t>(bufferBytes, 64)) {
  if (!file_.valid()) atEnd_ = true;
  uncached_ = folder.uncached() && file_.valid() && file_.bypassCache(true);
  aheadBytes -= aheadBytes % kAlignment;
  if (uncached_ && folder.readsAhead() && aheadBytes > 0) {
    ahead_ = std::make_unique<Ahead>(aheadBytes);
  }
  buffer_.reserve(bufferBytes_);
}

SpillReader::SpillReader(SpillReader&& other) noexcept
    : folder_(other.folder_),
      bufferBytes_(other.bufferBytes_),
      buffer_(std::move(other.buffer_)),
      unread_(other.unread_),
      read_(other.read_),
      atEnd_(other.atEnd_),
      uncached_(other.uncached_),
      ahead_(std::move(other.ahead_)) {
  // The read under way reads the other's file: done before the file moves
  // (a failed one is made again as the next read).
  if (ahead_ && ahead_->read.pending()) settleAhead();
  file_ = std::move(other.file_);
}

SpillReader::~SpillReader() {
  dropAhead();
  folder_->close(std::move(file_));
}

bool SpillReader::fill() {
  if (atEnd_) return false;
  // The unread bytes move to the front, and the room behind them is read
  // into: the buffer's own size, more only for a line longer than that.
  const std::size_t left = buffer_.size() - unread_;
  if (unread_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + unread_, left);
    unread_ = 0;
  }
  const std::size_t room = left < bufferBytes_ ? bufferBytes_ - left : left;
  buffer_.resizeForOverwrite(left + room);
  const std::size_t n = readInto(buffer_.data() + left, room);
  buffer_.resizeForOverwrite(left + n);
  return n > 0;
}

std::size_t SpillReader::readInto(char* to, std::size_t room) {
  std::ptrdiff_t n = -1;
  if (uncached_) n = ahead_ ? readAhead(to, room) : readUncached(to, room);
  if (n < 0) {
    // A read smaller than a page, or a file system that takes the flag but
    // not the reads: the rest of the file through the cache.
    if (uncached_) useCache();
    n = file_.readAt(std::span<char>(to, room), read_);
    // What is read is held here now: its pages can go.
    if (n > 0) file_.dropCached(read_, static_cast<std::uint64_t>(n));
  }
  if (n <= 0) {
    if (n < 0) folder_->fail(port::lastError());
    atEnd_ = true;
    return 0;
  }
  read_ += static_cast<std::uint64_t>(n);
  return static_cast<std::size_t>(n);
}

std::ptrdiff_t SpillReader::readUncached(char* to, std::size_t room) {
  if (room < kAlignment || read_ % kAlignment != 0) return -1;
  const SpillFolder::Lease lease = folder_->lend();
  const std::span<char> block = lease.bytes();
  const std::size_t want = std::min(room - room % kAlignment, block.size());
  const std::ptrdiff_t n = file_.readAt(block.first(want), read_);
  if (n > 0) std::memcpy(to, block.data(), static_cast<std::size_t>(n));
  return n;
}

std::ptrdiff_t SpillReader::readAhead(char* to, std::size_t room) {
  Ahead& ahead = *ahead_;
  if (ahead.used == ahead.got && !ahead.read.pending()) {
    // Nothing asked for yet (the first read, or the first after a rewind),
    // or a block that ended short taken whole: the rest of the file, if
    // any, is read as a reader without a block ahead reads it.
    if (ahead.last || !askAhead(read_)) return readUncached(to, room);
  }
  if (ahead.read.pending() && !settleAhead()) return -1;       // read again through the cache
  if (ahead.used == ahead.got) return readUncached(to, room);  // nothing more came
  const std::size_t n = std::min(room, ahead.got - ahead.used);
  std::memcpy(to, ahead.bytes().data() + ahead.used, n);
  ahead.used += n;
  // The next block asked for at once, to be read while this one is worked on.
  if (ahead.used == ahead.got && !ahead.last) askAhead(read_ + n);
  return static_cast<std::ptrdiff_t>(n);
}

bool SpillReader::askAhead(std::uint64_t at) {
  Ahead& ahead = *ahead_;
  ahead.got = 0;
  ahead.used = 0;
  return at % kAlignment == 0 && folder_->readAhead(file_, ahead.bytes(), at, ahead.read);
}

bool SpillReader::settleAhead() {
  Ahead& ahead = *ahead_;
  const std::ptrdiff_t got = ahead.read.wait();
  ahead.got = got > 0 ? static_cast<std::size_t>(got) : 0;
  ahead.used = 0;
  ahead.last = ahead.got < ahead.bytes().size();
  return got >= 0;
}

void SpillReader::dropAhead() {
  if (!ahead_) return;
  if (ahead_->read.pending()) ahead_->read.wait();
  ahead_->got = 0;
  ahead_->used = 0;
  ahead_->last = false;
}

void SpillReader::useCache() {
  dropAhead();
  ahead_.reset();
  uncached_ = false;
  file_.bypassCache(false);
}

bool SpillReader::nextLine(std::string_view& line) {
  std::size_t searched = unread_;
  for (;;) {
    const char* const from = buffer_.data() + searched;
    const void* const newline =
        buffer_.size() > searched ? std::memchr(from, '\n', buffer_.size() - searched) : nullptr;
    if (newline != nullptr) {
      const char* const end = static_cast<const char*>(newline);
      line = std::string_view(buffer_.data() + unread_,
                              static_cast<std::size_t>(end - (buffer_.data() + unread_)));
      unread_ = static_cast<std::size_t>(end - buffer_.data()) + 1;
      return true;
    }
    const std::size_t seen = buffer_.size() - unread_;
    if (!fill()) return false;  // the files hold whole lines only
    searched = seen;            // fill() moved the unread bytes to the front
  }
}

bool SpillReader::nextLines(std::size_t target, PodBuffer<char>& block) {
  // The bytes read ahead last time, then the file's read straight into the
  // block: a block is most of what is read, and is copied no more.
  block.resizeForOverwrite(0);
  // Room for the most the block takes but for a line longer than a read,
  // while it is empty: grown later, with the lines in it, it would hold
  // them twice for a moment, which a budget that has room for the block
  // alone may not have.
  block.reserve(target + bufferBytes_);
  const std::size_t ahead = buffer_.size() - unread_;
  block.append(buffer_.data() + unread_, ahead);
  buffer_.resizeForOverwrite(0);
  unread_ = 0;
  // Whole lines only: the bytes past the block's last line break are the
  // next block's. Each read's bytes are searched once for it, so that a
  // line far longer than the reads costs its length, not its square.
  std::size_t end = 0;  // past the last line break found
  std::size_t searched = 0;
  for (;;) {
    for (std::size_t at = block.size(); at > searched; --at) {
      if (block.data()[at - 1] == '\n') {
        end = at;
        break;
      }
    }
    searched = block.size();
    const bool full = end > 0 && block.size() >= target;
    if (full || atEnd_) {
      buffer_.append(block.data() + end, block.size() - end);
      block.resizeForOverwrite(end);
      return end > 0;
    }
    const std::size_t size = block.size();
    const std::size_t room = std::max(target - std::min(target, size), bufferBytes_);
    block.resizeForOverwrite(size + room);
    block.resizeForOverwrite(size + readInto(block.data() + size, room));
  }
}

std::optional<SpillReader> SpillReader::again() const {
  port::File file = file_.valid() ? file_.reopenForReading() : port::File();
  if (!file.valid()) return std::nullopt;
  return SpillReader(*folder_, std::move(file), bufferBytes_, ahead_ ? ahead_->bytes().size() : 0);
}

void SpillReader::rewind() {
  if (!file_.valid()) return;
  if (!file_.rewind()) {
    folder_->fail(port::lastError());
    return;
  }
  dropAhead();
  buffer_.resizeForOverwrite(0);
  unread_ = 0;
  read_ = 0;
  atEnd_ = false;
  if (folder_->uncached() && !uncached_) uncached_ = file_.bypassCache(true);
}

}  // namespace reljoiner
