// How much memory the process may still take on Linux: the memory cgroup
// (v1 or v2, found through /proc/self/mountinfo and /proc/self/cgroup), the
// resource limits, and the machine's available memory. Other POSIX systems
// have the resource limits only.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#if defined(__GLIBC__) || defined(__linux__)
#include <malloc.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "port/file.h"
#include "port/memory.h"

namespace reljoiner::port {
namespace {

// A small file of the kernel's whole, or "" when it cannot be read.
std::string readSmallFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > (1u << 20)) break;  // no file read here is this long
  }
  ::close(fd);
  return text;
}

// The number at the start of `text` (after blanks), or kNoLimit when there is
// none ("max", as cgroup v2 writes no limit, included).
std::uint64_t numberAt(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end != text.data() ? value : kNoLimit;
}

// The value of the line "key value..." of a file like /proc/meminfo or
// memory.stat, or kNoLimit.
std::uint64_t fieldOf(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    if (line.size() > key.size() && line.substr(0, key.size()) == key &&
        (line[key.size()] == ' ' || line[key.size()] == ':' || line[key.size()] == '\t')) {
      std::string_view rest = line.substr(key.size() + 1);
      return numberAt(rest);
    }
    at = end + 1;
  }
  return kNoLimit;
}

std::vector<std::string_view> splitOn(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find(separator, at);
    parts.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

// A memory cgroup's folder as this process sees it, and its version.
struct Group {
  std::string mountPoint;  // where its hierarchy is mounted
  std::string path;        // the group's folder, under mountPoint
  bool v2 = false;
};

// Finds the memory cgroup of the process: the hierarchy from mountinfo (a
// v1 "cgroup" mount with the memory controller, else the "cgroup2" one) and
// the group's path in it from /proc/self/cgroup, less the mount's own root
// (a container sees its group as the root of its mount).
bool findGroup(Group& group) {
  const std::string mounts = readSmallFile("/proc/self/mountinfo");
  std::string v1Root, v1Point, v2Root, v2Point;
  for (const std::string_view line : splitOn(mounts, '\n')) {
    // "id parent major:minor root point options [optional...] - type source super"
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const std::vector<std::string_view> head = splitOn(line.substr(0, dash), ' ');
    const std::vector<std::string_view> tail = splitOn(line.substr(dash + 3), ' ');
    if (head.size() < 5 || tail.size() < 3) continue;
    if (tail[0] == "cgroup2" && v2Point.empty()) {
      v2Root = head[3];
      v2Point = head[4];
    } else if (tail[0] == "cgroup" && v1Point.empty()) {
      for (const std::string_view option : splitOn(tail[2], ',')) {
        if (option == "memory") {
          v1Root = head[3];
          v1Point = head[4];
        }
      }
    }
  }
  const std::string groups = readSmallFile("/proc/self/cgroup");
  for (const std::string_view line : splitOn(groups, '\n')) {
    // "id:controllers:path"; v2's line is "0::path".
    const std::vector<std::string_view> parts = splitOn(line, ':');
    if (parts.size() < 3) continue;
    bool memory = false;
    for (const std::string_view c : splitOn(parts[1], ',')) memory = memory || c == "memory";
    const bool unified = parts[0] == "0" && parts[1].empty();
    if (!(memory && !v1Point.empty()) && !(unified && !v2Point.empty() && v1Point.empty())) {
      continue;
    }
    const std::string& root = memory ? v1Root : v2Root;
    std::string_view path = line.substr(parts[0].size() + parts[1].size() + 2);
    if (root != "/" && path.substr(0, root.size()) == root) path.remove_prefix(root.size());
    group.mountPoint = memory ? v1Point : v2Point;
    group.path = group.mountPoint + std::string(path);
    group.v2 = !memory;
    // A group path the mount does not show (a container without its own
    // cgroup namespace): the mount's root is the nearest group we can read.
    if (::access(group.path.c_str(), R_OK) != 0) group.path = group.mountPoint;
    return true;
  }
  return false;
}

// The memory charged to a group that the kernel cannot simply drop: its
// processes' anonymous and shared memory, and the page cache it has dirtied
// until that is written back. Clean page cache, active or not, the kernel
// takes back the moment it needs the room, so it is no memory held; kNoLimit
// where memory.stat cannot be read.
std::uint64_t heldBy(std::string_view stat, bool v2) {
  static constexpr std::string_view kV1[] = {"total_rss", "total_shmem", "total_dirty",
                                             "total_writeback"};
  static constexpr std::string_view kV2[] = {"anon", "shmem", "file_dirty", "file_writeback"};
  std::uint64_t held = 0;
  bool any = false;
  for (const std::string_view key : v2 ? std::span(kV2) : std::span(kV1)) {
    const std::uint64_t value = fieldOf(stat, key);
    if (value == kNoLimit) continue;
    held += value;
    any = true;
  }
  return any ? held : kNoLimit;
}

// What the group and those above it leave: at each level its limit less the
// memory charged to it that cannot simply be dropped.
std::uint64_t groupHeadroom(const Group& group) {
  std::uint64_t least = kNoLimit;
  std::string folder = group.path;
  for (;;) {
    std::uint64_t limit = kNoLimit;
    std::uint64_t usage = kNoLimit;
    if (group.v2) {
      limit = std::min(numberAt(readSmallFile(folder + "/memory.max")),
                       numberAt(readSmallFile(folder + "/memory.high")));
      usage = numberAt(readSmallFile(folder + "/memory.current"));
    } else {
      limit = numberAt(readSmallFile(folder + "/memory.limit_in_bytes"));
      usage = numberAt(readSmallFile(folder + "/memory.usage_in_bytes"));
    }
    // v1 writes "no limit" as the largest page-aligned 63-bit number.
    if (limit >= (std::uint64_t{1} << 62)) limit = kNoLimit;
    if (limit != kNoLimit) {
      std::uint64_t held = heldBy(readSmallFile(folder + "/memory.stat"), group.v2);
      // Without its break-down, the group's whole usage is the safe guess.
      if (held == kNoLimit || (usage != kNoLimit && held > usage)) held = usage;
      if (held == kNoLimit) held = 0;
      least = std::min(least, limit > held ? limit - held : 0);
    }
    if (folder.size() <= group.mountPoint.size()) break;
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash < group.mountPoint.size()) break;
    folder.resize(slash);
  }
  return least;
}

// A "Vm...: N kB" line of /proc/self/status in bytes, or kNoLimit.
std::uint64_t statusBytes(std::string_view status, std::string_view key) {
  const std::uint64_t kb = fieldOf(status, key);
  return kb == kNoLimit ? kNoLimit : kb * 1024;
}

std::uint64_t rlimitHeadroom(int resource, std::uint64_t used) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoLimit;
  const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
  if (used == kNoLimit) used = 0;
  return cap > used ? cap - used : 0;
}

}  // namespace

MemoryLimits readMemoryLimits() {
  MemoryLimits limits;
  Group group;
  if (findGroup(group)) limits.group = groupHeadroom(group);
  const std::string status = readSmallFile("/proc/self/status");
  limits.addressSpace = rlimitHeadroom(RLIMIT_AS, statusBytes(status, "VmSize"));
#ifdef RLIMIT_DATA
  limits.data = rlimitHeadroom(RLIMIT_DATA, statusBytes(status, "VmData"));
#endif
  const std::uint64_t availableKb = fieldOf(readSmallFile("/proc/meminfo"), "MemAvailable");
  if (availableKb != kNoLimit) limits.available = availableKb * 1024;
  return limits;
}

std::uint64_t readAheadOf(const File& file) {
  struct stat st {};
  if (::fstat(static_cast<int>(file.native()), &st) != 0) return 0;
  const std::string device =
      "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  // A partition's setting is its disk's.
  for (const char* queue : {"/queue/read_ahead_kb", "/../queue/read_ahead_kb"}) {
    const std::uint64_t kb = numberAt(readSmallFile(device + queue));
    if (kb != kNoLimit) return kb * 1024;
  }
  return 0;
}

void returnFreedMemory() {
#if defined(__GLIBC__)
  // Large blocks get mappings of their own, unmapped as they are freed, and
  // the heap's top is trimmed past a few pages free.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
#endif
}

void trimHeap() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

std::size_t allocatedSize(void* block) {
#if defined(__GLIBC__) || defined(__linux__)
  return ::malloc_usable_size(block);
#else
  (void)block;
  return 0;
#endif
}

}  // namespace reljoiner::port
