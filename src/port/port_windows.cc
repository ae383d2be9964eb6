// The platform seam on Windows: files through the wide-character API (any
// Unicode name), always binary; the command line read in UTF-16; the pause
// through the command interpreter's PAUSE.

#include "port/win32.h"
// After windows.h, which it needs.
#include <bcrypt.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "port/file.h"
#include "port/mapping.h"
#include "port/memory.h"
#include "port/process.h"
#include "port/random.h"

namespace reljoiner::port {
namespace {

HANDLE handleOf(const File& f) { return reinterpret_cast<HANDLE>(f.native()); }

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();  // the terminating NUL
  return out;
}

std::intptr_t nativeOf(HANDLE h) { return h == nullptr ? -1 : reinterpret_cast<std::intptr_t>(h); }

FileId idOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// The largest piece one ReadFile or WriteFile call takes.
constexpr std::size_t kMaxIo = 1u << 30;

}  // namespace

// ---- File

File File::openForReading(const std::string& path) {
  // No write sharing: while the program reads its input (mapped), no one can
  // change it underneath, and an output naming the same file cannot open.
  const std::wstring name = wide(path);
  HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) return File(nativeOf(h), true);
  if (::GetLastError() != ERROR_SHARING_VIOLATION) return File();
  // Another program has it open for writing: shared with it, and read once
  // (see writeShared).
  h = ::CreateFileW(name.c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return File();
  File file(nativeOf(h), true);
  file.writeShared_ = true;
  return file;
}

File File::openForWriting(const std::string& path) {
  const HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return File(h == INVALID_HANDLE_VALUE ? kInvalid : nativeOf(h), true);
}

File File::standardOutput() {
  const HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return File(h == INVALID_HANDLE_VALUE ? kInvalid : nativeOf(h), false);
}

File File::standardError() {
  const HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  return File(h == INVALID_HANDLE_VALUE ? kInvalid : nativeOf(h), false);
}

File File::standardInput() {
  const HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  return File(h == INVALID_HANDLE_VALUE ? kInvalid : nativeOf(h), false);
}

bool File::info(FileInfo& out) const {
  if (!valid()) return false;
  const DWORD type = ::GetFileType(handleOf(*this));
  if (type != FILE_TYPE_DISK) {
    // A console, a pipe or a device: no file index; each handle is its own.
    out.kind = type == FILE_TYPE_PIPE ? FileKind::kPipe : FileKind::kOther;
    out.size = 0;
    out.id = {std::numeric_limits<std::uint64_t>::max(), static_cast<std::uint64_t>(native_)};
    out.modified = 0;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handleOf(*this), &info)) return false;
  out.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kDirectory
                                                                : FileKind::kRegular;
  out.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  out.id = idOf(info);
  out.modified =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
  return true;
}

bool File::isTerminal() const {
  DWORD mode = 0;
  return valid() && ::GetConsoleMode(handleOf(*this), &mode) != 0;
}

std::ptrdiff_t File::read(std::span<char> buf) const {
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min(buf.size(), kMaxIo));
  if (::ReadFile(handleOf(*this), buf.data(), want, &got, nullptr)) {
    return static_cast<std::ptrdiff_t>(got);
  }
  // The writing end of a pipe has closed: the end of the input.
  return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

bool File::write(std::string_view bytes) const {
  while (!bytes.empty()) {
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min(bytes.size(), kMaxIo));
    // A write that takes nothing would be retried forever.
    if (!::WriteFile(handleOf(*this), bytes.data(), want, &put, nullptr) || put == 0) {
      return false;
    }
    bytes.remove_prefix(put);
  }
  return true;
}

std::ptrdiff_t File::readAt(std::span<char> buf, std::uint64_t offset) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min(buf.size(), kMaxIo));
  if (::ReadFile(handleOf(*this), buf.data(), want, &got, &at)) {
    return static_cast<std::ptrdiff_t>(got);
  }
  return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

bool File::writeAt(std::string_view bytes, std::uint64_t offset) const {
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min(bytes.size(), kMaxIo));
    if (!::WriteFile(handleOf(*this), bytes.data(), want, &put, &at) || put == 0) return false;
    bytes.remove_prefix(put);
    offset += put;
  }
  return true;
}

// Unbuffered handles are chosen when a file is opened, not after: the
// cache stays in use.
bool File::bypassCache(bool on) const { return !on; }

bool File::writeText(std::string_view utf8) const {
  DWORD mode = 0;
  if (utf8.empty() || !::GetConsoleMode(handleOf(*this), &mode)) return write(utf8);
  // A console shows UTF-16 as it is; bytes it would read in its code page
  // (852 in Hungary), where UTF-8 shows as mojibake.
  const std::wstring text = wide(std::string(utf8));
  std::wstring_view rest = text;
  while (!rest.empty()) {
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
    if (!::WriteConsoleW(handleOf(*this), rest.data(), want, &put, nullptr) || put == 0) {
      return false;
    }
    rest.remove_prefix(put);
  }
  return true;
}

bool File::truncate() const {
  LARGE_INTEGER zero{};
  return ::SetFilePointerEx(handleOf(*this), zero, nullptr, FILE_BEGIN) &&
         ::SetEndOfFile(handleOf(*this));
}

// A temporary file is opened so that no one else may open it (see
// createTemporary), its own process included.
File File::reopenForReading() const { return File(); }

File File::createTemporary(const std::string& folder) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, "\\reljoiner-%016llx.tmp",
                  static_cast<unsigned long long>(randomWord()));
    // Shared with no one, and deleted by the system as its last handle
    // closes, which a killed process's does too.
    const HANDLE h =
        ::CreateFileW(wide(folder + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) return File(nativeOf(h), true);
    if (::GetLastError() != ERROR_FILE_EXISTS) return File();
  }
  return File();
}

bool File::rewind() const { return seekTo(0); }

bool File::seekTo(std::uint64_t offset) const {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  return at.QuadPart >= 0 && ::SetFilePointerEx(handleOf(*this), at, nullptr, FILE_BEGIN) != 0;
}

// The system writes a temporary file's pages back as it sees fit.
void File::writeBehind(std::uint64_t, std::uint64_t) const {}
// A job object counts no file's pages.
void File::writeBack() const {}
void File::dropCached(std::uint64_t, std::uint64_t) const {}

CopyResult File::copyFrom(const File&, std::uint64_t, std::uint64_t) const {
  return {};  // no kernel copy: the caller writes the bytes
}

bool File::close() {
  const std::intptr_t native = std::exchange(native_, kInvalid);
  if (native == kInvalid || !std::exchange(owned_, false)) return true;
  return ::CloseHandle(reinterpret_cast<HANDLE>(native)) != 0;
}

std::optional<FileId> fileIdOf(const std::string& path) {
  // Opened for no access at all, which needs no read permission;
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder too.
  const HANDLE h =
      ::CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  return idOf(info);
}

// ---- MappedFile
//
// Windows refuses to shorten a file while a view of it is mapped, and the
// input is opened without write sharing, so the bytes cannot change
// underneath: there is nothing to guard.

MappedFile::~MappedFile() {
  if (!bytes_.empty()) ::UnmapViewOfFile(bytes_.data());
}

MappedFile MappedFile::map(const File& file, std::uint64_t size, Use, std::uint64_t) {
  MappedFile mapped;
  if (size == 0 || size > std::numeric_limits<std::size_t>::max()) return mapped;
  const HANDLE mapping =
      ::CreateFileMappingW(handleOf(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return mapped;
  const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
  ::CloseHandle(mapping);  // the view keeps the mapping alive
  if (view == nullptr) return mapped;
  mapped.bytes_ = std::string_view(static_cast<const char*>(view), static_cast<std::size_t>(size));
  return mapped;
}

bool MappedFile::cutShort() const { return false; }

// A view's pages are the file's, which the system trims from the working set
// as it needs: there is nothing to give back.
void MappedFile::release(const File&, std::uint64_t, std::uint64_t) const {}

// Its reading ahead is the system's own, and no limit counts its pages.
void MappedFile::paceRange(std::uint64_t, std::uint64_t) const {}
void MappedFile::fetch(std::uint64_t, std::uint64_t) const {}

// ---- Memory

void prefault(void*, std::size_t) {}  // pages fault in as they are first written

// ---- Process

void initProcess() {
  // No "insert a disk" dialog for a path on an empty drive: the open fails.
  ::SetErrorMode(SEM_FAILCRITICALERRORS);
}

bool mainStackIsSmall() { return false; }

std::vector<std::string> arguments(int, char**) {
  int count = 0;
  LPWSTR* wideArgs = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wideArgs == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(utf8(wideArgs[i]));
  ::LocalFree(wideArgs);
  return args;
}

void pauseForKey(std::string_view prompt) {
  // A redirected input (a file, a pipe, NUL) has no console mode: no one can
  // answer, and PAUSE would eat a byte of it.
  DWORD mode = 0;
  if (!::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode)) return;
  // PAUSE writes its prompt to standard output; where that is redirected,
  // the prompt shows on the console too, or the run would seem hung.
  HANDLE console = INVALID_HANDLE_VALUE;
  if (!::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
    console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  const auto show = [&](std::string_view text) {
    DWORD written = 0;
    if (console != INVALID_HANDLE_VALUE) {
      ::WriteConsoleA(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
  };
  show(prompt);
  std::system("PAUSE");
  show("\r\n");
  if (console != INVALID_HANDLE_VALUE) ::CloseHandle(console);
}

std::uint64_t randomWord() {
  std::uint64_t word = 0;
  if (::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&word), sizeof word,
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0) {
    return word;
  }
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return static_cast<std::uint64_t>(now) ^ reinterpret_cast<std::uintptr_t>(&word);
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) {
    // "C:name" is in drive C's current folder.
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) + "." : ".";
  }
  // "C:\name" and "\name" are in a root, which keeps its separator.
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

std::uint64_t freeSpaceIn(const std::string& folder) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(wide(folder).c_str(), &available, nullptr, nullptr)) {
    return static_cast<std::uint64_t>(-1);
  }
  return available.QuadPart;
}

// A RAM disk is a driver of its own, which the system does not name: its
// files are taken as a disk's.
bool isInMemory(const std::string&) { return false; }

int lastError() { return static_cast<int>(::GetLastError()); }

std::string errorText(int code) {
  wchar_t* text = nullptr;
  // In English, plain ASCII like every other text of the program, whatever
  // the user's language (the system's own language where it has no English
  // text for the code).
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = ::FormatMessageW(kFlags, nullptr, static_cast<DWORD>(code),
                             MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0) {
    n = ::FormatMessageW(kFlags, nullptr, static_cast<DWORD>(code), 0,
                         reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  }
  if (n == 0 || text == nullptr) return "error " + std::to_string(code);
  std::string out = utf8(text);
  ::LocalFree(text);
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}

}  // namespace reljoiner::port
