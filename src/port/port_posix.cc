// The platform seam on POSIX systems (Linux first: copy_file_range and
// MADV_POPULATE_WRITE are used where the kernel has them).

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <termios.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "port/file.h"
#include "port/mapping.h"
#include "port/memory.h"
#include "port/process.h"
#include "port/random.h"

namespace reljoiner::port {
namespace {

int fdOf(const File& f) { return static_cast<int>(f.native()); }

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return FileKind::kPipe;
  return FileKind::kOther;
}

FileId idOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The stack of each thread the program starts: room for the deepest work a
// thread does, with a wide margin.
constexpr std::size_t kThreadStack = 2 << 20;

}  // namespace

// ---- File

File File::openForReading(const std::string& path) {
  return File(::open(path.c_str(), O_RDONLY | O_CLOEXEC), true);
}

File File::openForWriting(const std::string& path) {
  return File(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666), true);
}

File File::standardOutput() { return File(STDOUT_FILENO, false); }
File File::standardError() { return File(STDERR_FILENO, false); }
File File::standardInput() { return File(STDIN_FILENO, false); }

bool File::info(FileInfo& out) const {
  struct stat st {};
  if (::fstat(fdOf(*this), &st) != 0) return false;
  out.kind = kindOf(st.st_mode);
  out.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  out.id = idOf(st);
  out.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return true;
}

bool File::isTerminal() const { return ::isatty(fdOf(*this)) == 1; }

std::ptrdiff_t File::read(std::span<char> buf) const {
  for (;;) {
    const ssize_t n = ::read(fdOf(*this), buf.data(), buf.size());
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

namespace {

// Reads one byte of every page of `bytes` from this process. Where the bytes
// are a mapping of a file that was cut short, the kernel's own reads (in
// write) fail with EFAULT instead of raising SIGBUS; reading them here raises
// it, and the guard (see MappedFile) puts zero pages in their place.
void touchPages(std::string_view bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (std::size_t at = 0; at < bytes.size(); at += page) {
    const volatile char* p = bytes.data() + at;
    (void)*p;
  }
}

}  // namespace

bool File::write(std::string_view bytes) const {
  bool touched = false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fdOf(*this), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EFAULT && !touched) {
      touchPages(bytes);
      touched = true;
      continue;
    }
    // A write that takes nothing would be retried forever.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::ptrdiff_t File::readAt(std::span<char> buf, std::uint64_t offset) const {
  for (;;) {
    const ssize_t n = ::pread(fdOf(*this), buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

bool File::writeAt(std::string_view bytes, std::uint64_t offset) const {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fdOf(*this), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool File::bypassCache(bool on) const {
#if defined(O_DIRECT)
  const int flags = ::fcntl(fdOf(*this), F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fdOf(*this), F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
#else
  return !on;
#endif
}

bool File::writeText(std::string_view utf8) const { return write(utf8); }

bool File::truncate() const {
  if (::ftruncate(fdOf(*this), 0) != 0) return false;
  ::lseek(fdOf(*this), 0, SEEK_SET);
  return true;
}

File File::createTemporary(const std::string& folder) {
#ifdef O_TMPFILE
  // A file with no name: nothing to remove, whatever ends the run.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return File(fd, true);
  // Only a file system that cannot make one is worth the named way; a
  // folder that is missing or unwritable refuses both alike.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return File();
#endif
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, "/.reljoiner-%016llx.tmp",
                  static_cast<unsigned long long>(randomWord()));
    const std::string path = folder + name;
    const int named = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (named < 0) {
      if (errno == EEXIST) continue;
      return File();
    }
    // Its name goes at once: from here on, closing it (or a kill) removes it.
    ::unlink(path.c_str());
    return File(named, true);
  }
  return File();
}

File File::reopenForReading() const {
#if defined(__linux__)
  // Its link in /proc opens a new description of the same file, even of
  // one with no name.
  const std::string link = "/proc/self/fd/" + std::to_string(fdOf(*this));
  const int fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) return File(fd, true);
#endif
  return File();
}

void File::writeBack() const { ::fdatasync(fdOf(*this)); }

bool File::rewind() const { return seekTo(0); }

bool File::seekTo(std::uint64_t offset) const {
  const auto at = static_cast<off_t>(offset);
  return at >= 0 && ::lseek(fdOf(*this), at, SEEK_SET) == at;
}

void File::writeBehind(std::uint64_t offset, std::uint64_t count) const {
#if defined(__linux__)
  ::sync_file_range(fdOf(*this), static_cast<off_t>(offset), static_cast<off_t>(count),
                    SYNC_FILE_RANGE_WRITE);
  const std::uint64_t before = std::min(offset, count);
  if (before > 0) {
    ::sync_file_range(
        fdOf(*this), static_cast<off_t>(offset - before), static_cast<off_t>(before),
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
#else
  (void)offset;
  (void)count;
#endif
}

void File::dropCached(std::uint64_t offset, std::uint64_t count) const {
#if defined(POSIX_FADV_DONTNEED)
  ::posix_fadvise(fdOf(*this), static_cast<off_t>(offset), static_cast<off_t>(count),
                  POSIX_FADV_DONTNEED);
#else
  (void)offset;
  (void)count;
#endif
}

CopyResult File::copyFrom(const File& from, std::uint64_t offset, std::uint64_t count) const {
  CopyResult result;
#if defined(__linux__)
  // The kernel copies page cache to page cache: the bytes never pass through
  // this process. Where it cannot (another file system, a device, a pipe),
  // the caller writes the rest.
  auto in = static_cast<off_t>(offset);
  while (result.copied < count) {
    const ssize_t n = ::copy_file_range(fdOf(from), &in, fdOf(*this), nullptr,
                                        static_cast<std::size_t>(count - result.copied), 0);
    if (n > 0) {
      result.copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    result.failed = n < 0 && (errno == ENOSPC || errno == EIO || errno == EDQUOT || errno == EFBIG);
    break;
  }
#else
  (void)from;
  (void)offset;
  (void)count;
#endif
  return result;
}

bool File::close() {
  const int fd = static_cast<int>(std::exchange(native_, kInvalid));
  if (fd < 0 || !std::exchange(owned_, false)) return true;
  // After EINTR Linux has released the descriptor already; retrying could
  // close someone else's.
  return ::close(fd) == 0 || errno == EINTR;
}

std::optional<FileId> fileIdOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return idOf(st);
}

// ---- MappedFile
//
// Each live mapping is registered in a fixed table that the SIGBUS handler
// reads without locks. A fault inside a registered mapping (the file was cut
// short) is answered by mapping zero pages over the rest of it and marking
// it; the faulting load then runs again and reads zeros. Any other SIGBUS
// takes its default action.

namespace {

struct Region {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};  // page-rounded
  std::atomic<MappedFile::Guard*> guard{nullptr};
};

constexpr std::size_t kRegions = 16;
std::array<Region, kRegions> regions;
std::mutex regionsMutex;
std::uintptr_t pageSize = 4096;

void onBusError(int, siginfo_t* info, void*) {
  const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Region& r : regions) {
    const std::uintptr_t begin = r.begin.load();
    const std::uintptr_t end = r.end.load();
    if (addr < begin || addr >= end) continue;
    const std::uintptr_t page = addr & ~(pageSize - 1);
    void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) {
      r.guard.load()->cut.store(true);
      return;
    }
  }
  // Not a mapping of ours: the fault recurs and ends the process as usual.
  ::signal(SIGBUS, SIG_DFL);
}

void installBusHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
  });
}

// Registers [begin, end); false when every slot is taken (the mapping then
// simply goes unguarded).
bool registerRegion(std::uintptr_t begin, std::uintptr_t end, MappedFile::Guard& guard) {
  installBusHandler();
  const std::lock_guard lock(regionsMutex);
  for (std::size_t i = 0; i < kRegions; ++i) {
    Region& r = regions[i];
    if (r.guard.load() != nullptr) continue;
    guard.slot = i;
    r.guard.store(&guard);
    r.begin.store(begin);
    r.end.store((end + pageSize - 1) & ~(pageSize - 1));
    return true;
  }
  return false;
}

void unregisterRegion(const MappedFile::Guard& guard) {
  const std::lock_guard lock(regionsMutex);
  Region& r = regions[guard.slot];
  r.begin.store(0);
  r.end.store(0);
  r.guard.store(nullptr);
}

}  // namespace

MappedFile::~MappedFile() {
  if (bytes_.empty()) return;
  if (guard_ && guard_->slot < kRegions) unregisterRegion(*guard_);
  ::munmap(const_cast<char*>(bytes_.data()), bytes_.size());
}

void MappedFile::release(const File& file, std::uint64_t offset, std::uint64_t count) const {
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(bytes_.data());
  // The mapping starts on a page: its offsets and the addresses agree.
  const std::uint64_t first = (offset + page - 1) / page * page;
  const std::uint64_t last = (offset + count) / page * page;
  if (last <= first) return;
  ::madvise(reinterpret_cast<void*>(base + first), last - first, MADV_DONTNEED);
  // Unmapped, the pages are clean cache the system may drop at once,
  // rather than find by reclaiming.
  file.dropCached(first, last - first);
}

namespace {

// The pages wholly or partly within [offset, offset + count) of a mapping
// that starts on a page, advised so.
void advisePages(std::string_view bytes, std::uint64_t offset, std::uint64_t count, int advice) {
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uint64_t first = offset / page * page;
  const std::uint64_t last = std::min<std::uint64_t>(offset + count, bytes.size());
  if (last <= first) return;
  ::madvise(reinterpret_cast<void*>(base + first), last - first, advice);
}

}  // namespace

void MappedFile::paceRange(std::uint64_t offset, std::uint64_t count) const {
  advisePages(bytes_, offset, count, MADV_RANDOM);
}

void MappedFile::fetch(std::uint64_t offset, std::uint64_t count) const {
  advisePages(bytes_, offset, count, MADV_WILLNEED);
}

MappedFile MappedFile::map(const File& file, std::uint64_t size, Use use, std::uint64_t cacheRoom) {
  MappedFile mapped;
  if (size == 0 || size > static_cast<std::uint64_t>(SIZE_MAX)) return mapped;
  const auto bytes = static_cast<std::size_t>(size);
  const int populate = use == Use::kWhole ? MAP_POPULATE : 0;
  void* p = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | populate, fdOf(file), 0);
  if (p == MAP_FAILED) return mapped;
  if (use == Use::kInOrder) {
    const bool roomy = readAheadOf(file) <= cacheRoom;
    ::madvise(p, bytes, roomy ? MADV_SEQUENTIAL : MADV_RANDOM);
  }
  mapped.bytes_ = std::string_view(static_cast<const char*>(p), bytes);
  mapped.guard_ = std::make_unique<Guard>();
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  if (!registerRegion(begin, begin + bytes, *mapped.guard_)) mapped.guard_->slot = kRegions;
  return mapped;
}

bool MappedFile::cutShort() const { return guard_ && guard_->cut.load(); }

// ---- Memory

void prefault(void* begin, std::size_t bytes) {
  // Below this, faulting in as usual costs too little to bother.
  constexpr std::size_t kWorthIt = 256 << 10;
  // Linux 5.14 and later; older kernels reject it, which is harmless.
#ifdef MADV_POPULATE_WRITE
  constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
  constexpr int kPopulateWrite = 23;
#endif
  if (bytes < kWorthIt) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(page - 1);
  if (last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, kPopulateWrite);
}

// ---- Process

void initProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free descriptor, which is this one.
      if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) break;
    }
  }
  // The soft limit on open files is often 1,024, far below the hard one;
  // a join of a large input by way of the disk holds more (a file per part
  // and slice and half of the left rows), and would fail for want of them.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  std::signal(SIGPIPE, SIG_IGN);
  // A file size limit then refuses a write with EFBIG, which is reported
  // as a failed write, instead of ending the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
  // Blocks up to 32 MiB come from the heap, and freed memory stays with the
  // process: the index of a later join then reuses pages an earlier join
  // touched, where fresh ones would each cost a page fault (dear on virtual
  // machines). Larger blocks still get mappings of their own, which realloc
  // grows by remapping instead of copying.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // A thread's stack is its own size, not the process's stack limit, which
  // glibc takes for it by default: a tiny `ulimit -s` would overflow it.
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) == 0) {
    if (::pthread_attr_setstacksize(&attributes, kThreadStack) == 0) {
      ::pthread_setattr_default_np(&attributes);
    }
    ::pthread_attr_destroy(&attributes);
  }
#endif
}

bool mainStackIsSmall() {
  rlimit stack{};
  return ::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY &&
         stack.rlim_cur < kThreadStack;
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

namespace {

// The terminal's settings from before a pause, for the handlers that put
// them back when a signal ends or stops the process mid-pause, and the
// pause's own, which a stopped pause takes up again when it is continued.
termios pausedTerminal{};
termios rawTerminal{};
constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restoreTerminalAndDie(int sig) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &pausedTerminal);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// A stop (Ctrl-Z from a shell, kill -TSTP) at the pause, as full-screen
// programs take it: the terminal goes back to the user's settings while the
// program is stopped, and to the pause's when it is continued.
void stopWithTerminalRestored(int sig) {
  const int savedErrno = errno;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &pausedTerminal);
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(sig, &stop, nullptr);
  sigset_t pending{};
  sigemptyset(&pending);
  sigaddset(&pending, sig);
  ::sigprocmask(SIG_UNBLOCK, &pending, nullptr);
  ::raise(sig);  // stopped here until continued
  struct sigaction again {};
  again.sa_handler = stopWithTerminalRestored;
  sigemptyset(&again.sa_mask);
  ::sigaction(sig, &again, nullptr);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &rawTerminal);
  errno = savedErrno;
}

void writeOut(std::string_view text) { (void)File::standardOutput().write(text); }

// Where a pause's prompt shows when standard output does not: standard error
// where it is a terminal, else the process's terminal; -1 where there is
// none or standard output is a terminal itself (the prompt shows there).
int promptEcho() {
  if (::isatty(STDOUT_FILENO) == 1) return -1;
  if (::isatty(STDERR_FILENO) == 1) return STDERR_FILENO;
  return ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

void writeTo(int fd, std::string_view text) {
  // The prompt is a courtesy: a terminal that takes none of it changes nothing.
  if (fd >= 0 && ::write(fd, text.data(), text.size()) < 0) return;
}

// The next byte a key sent, waiting at most `millis` for it; -1 for none.
int nextKeyByte(int millis) {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&in, 1, millis);
  } while (ready < 0 && errno == EINTR);
  unsigned char byte = 0;
  if (ready != 1 || ::read(STDIN_FILENO, &byte, 1) != 1) return -1;
  return byte;
}

// Takes the rest of the key whose first byte was `first`, so that nothing of
// it is left for the next pause or the shell: a UTF-8 character's
// continuation bytes, or an escape sequence (an arrow, F1, Alt and a key).
// A terminal sends a key's bytes at once; the short waits are for a slow line.
void readRestOfKey(unsigned char first) {
  constexpr int kWait = 50;  // ms
  if (first >= 0xc0 && first < 0xf8) {
    const int more = first >= 0xf0 ? 3 : first >= 0xe0 ? 2 : 1;
    for (int i = 0; i < more; ++i) {
      const int b = nextKeyByte(kWait);
      if (b < 0 || (b & 0xc0) != 0x80) return;
    }
    return;
  }
  if (first != 0x1b) return;
  const int second = nextKeyByte(kWait);
  if (second == '[') {
    // CSI: parameters and intermediates up to a final byte in 0x40-0x7e.
    for (int i = 0; i < 32; ++i) {
      const int b = nextKeyByte(kWait);
      if (b < 0 || (b >= 0x40 && b <= 0x7e)) return;
    }
  } else if (second == 'O') {
    (void)nextKeyByte(kWait);  // SS3: F1-F4 and the keypad, one byte more
  } else if (second >= 0xc0) {
    readRestOfKey(static_cast<unsigned char>(second));  // Alt and a character
  }
}

}  // namespace

void pauseForKey(std::string_view prompt) {
  if (::isatty(STDIN_FILENO) != 1) return;
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;

  pausedTerminal = saved;
  termios raw = saved;
  // The interrupt key is read as a key too (and acted on below), so that the
  // terminal's mode is always put back before it ends the program.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  rawTerminal = raw;

  std::array<struct sigaction, kEndingSignals.size()> previous{};
  struct sigaction restore {};
  restore.sa_handler = restoreTerminalAndDie;
  sigemptyset(&restore.sa_mask);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    ::sigaction(kEndingSignals[i], &restore, &previous[i]);
  }
  struct sigaction previousStop {};
  struct sigaction stop {};
  stop.sa_handler = stopWithTerminalRestored;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTSTP, &stop, &previousStop);

  char key = 0;
  ssize_t n = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    // Standard output keeps its bytes; where it goes elsewhere (a file, a
    // pipe), the prompt shows on the terminal too, or the run would seem hung.
    const int echo = promptEcho();
    writeOut(prompt);
    writeTo(echo, prompt);
    do {
      n = ::read(STDIN_FILENO, &key, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) readRestOfKey(static_cast<unsigned char>(key));
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    writeOut("\n");
    writeTo(echo, "\n");
    if (echo > STDERR_FILENO) ::close(echo);
  }
  ::sigaction(SIGTSTP, &previousStop, nullptr);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    ::sigaction(kEndingSignals[i], &previous[i], nullptr);
  }
  if (n == 1 && key == static_cast<char>(saved.c_cc[VINTR]) && (saved.c_lflag & ISIG) != 0) {
    std::raise(SIGINT);
  }
}

std::uint64_t randomWord() {
  std::uint64_t word = 0;
  for (;;) {
    const ssize_t n = ::getrandom(&word, sizeof word, 0);
    if (n == static_cast<ssize_t>(sizeof word)) return word;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t n = ::read(fd, &word, sizeof word);
    ::close(fd);
    if (n == static_cast<ssize_t>(sizeof word)) return word;
  }
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return static_cast<std::uint64_t>(now) ^ reinterpret_cast<std::uintptr_t>(&word);
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::uint64_t freeSpaceIn(const std::string& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return static_cast<std::uint64_t>(-1);
  return std::uint64_t{fs.f_bavail} * fs.f_frsize;
}

bool isInMemory(const std::string& folder) {
#ifdef __linux__
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return false;
  return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
#else
  static_cast<void>(folder);
  return false;
#endif
}

int lastError() { return errno; }

std::string errorText(int code) { return std::strerror(code); }

}  // namespace reljoiner::port
