// End-to-end cases only Windows has: Unicode file names, Ctrl-Z as data, the
// same file under another spelling, an input another program holds open for
// writing, long paths and the executable's resources, no pause without a
// console, the threads' hand-off run many times under load, and the memory
// budget from a job object.

#include <gtest/gtest.h>

#include "port/win32.h"

#include <atomic>
#include <cwchar>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/memory_budget.h"
#include "port/memory.h"
#include "support/process.h"
#include "support/same_text.h"
#include "support/test_files.h"

namespace reljoiner {
namespace {

namespace fs = std::filesystem;
using testing_util::pathOf;
using testing_util::platformText;
using testing_util::readFile;
using testing_util::runReljoiner;
using testing_util::sourceDir;
using testing_util::TempDir;
using testing_util::writeFile;

const std::string kNoOutput = "Az outputfajlt nem lehet letrehozni!\n";

std::string example() { return readFile(sourceDir() / "examples/example.txt"); }
std::string exampleExpected() { return readFile(sourceDir() / "examples/example.expected"); }

TEST(WindowsTest, UnicodeFileNames) {
  TempDir tmp;
  const std::string in = tmp.file("árvíztűrő tükörfúrógép.txt");
  const std::string out = tmp.file("eredmény 日本.txt");
  writeFile(pathOf(in), example());
  const auto run = runReljoiner({in, out});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(readFile(pathOf(out)), platformText(exampleExpected()));
}

// Files are binary: a Ctrl-Z (0x1A) in a cell is data, not the end of file.
TEST(WindowsTest, CtrlZIsData) {
  TempDir tmp;
  const std::string in = tmp.file("in.txt");
  const std::string out = tmp.file("out.txt");
  const std::string input =
      "Q(R, S)\r\n\r\nR(K, A)\r\n1,a\x1a"
      "b\r\n\r\nS(K, B)\r\n1,\x1a\r\n";
  writeFile(in, input);
  const auto run = runReljoiner({in, out});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(readFile(out),
            "Q(R, S)\r\n\r\nR(K, A)\r\n1,a\x1a"
            "b\r\n\r\nS(K, B)\r\n1,\x1a\r\n\r\n"
            "\r\nresult(K, A, B)\r\n1,a\x1a"
            "b,\x1a\r\n");
}

bool underWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The same file named otherwise: other case, other separators, "." and "..",
// and (under Wine) the Unix path beside its drive-letter form.
TEST(WindowsTest, TheSameFileUnderAnotherSpelling) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "sub");
  const std::string in = tmp.file("in.txt");
  writeFile(in, example());
  std::vector<std::string> outputs = {tmp.file("IN.TXT"), tmp.file("sub\\..\\in.txt"),
                                      tmp.file(".\\in.txt")};
  std::string forward = in;
  for (char& c : forward) c = c == '\\' ? '/' : c;
  outputs.push_back(forward);
  if (underWine()) {
    // The build folder lies on Wine's drive Z:, which is the Unix root.
    const fs::path unixDir = fs::path(testing_util::reljoinerBinary()).parent_path() / "spelling";
    fs::create_directories(unixDir);
    writeFile(unixDir / "in.txt", example());
    const std::string unixPath = (unixDir / "in.txt").generic_string();
    const auto run = runReljoiner({unixPath, "Z:" + unixPath});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, platformText(kNoOutput));
    EXPECT_EQ(readFile(unixDir / "in.txt"), example());
    fs::remove_all(unixDir);
  }
  for (const std::string& out : outputs) {
    SCOPED_TRACE(out);
    const auto run = runReljoiner({in, out});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, platformText(kNoOutput));
    EXPECT_EQ(readFile(in), example());
  }
}

// A file that another program holds open for writing (as a spreadsheet
// holds its files) is read all the same, sharing it, instead of being "not
// accessible"; named as the output too, it is still the input and kept.
TEST(WindowsTest, AnInputHeldOpenForWritingIsRead) {
  TempDir tmp;
  const std::string in = tmp.file("held.txt");
  writeFile(in, example());
  const HANDLE holder = ::CreateFileW(pathOf(in).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const std::string out = tmp.file("out.txt");
  const auto run = runReljoiner({in, out});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(readFile(out), platformText(exampleExpected()));
  const auto same = runReljoiner({in, in});
  EXPECT_EQ(same.exitStatus, 2);
  EXPECT_EQ(same.out, platformText(kNoOutput));
  EXPECT_EQ(readFile(in), example());
  ::CloseHandle(holder);
}

// Paths past the old limit of 260 characters: the program declares itself
// long-path aware (its manifest, below), and such paths work.
TEST(WindowsTest, LongPaths) {
  TempDir tmp;
  fs::path dir = tmp.path();
  for (int i = 0; i < 6; ++i) dir /= std::string(50, static_cast<char>('a' + i));
  fs::create_directories(dir);
  const fs::path in = dir / "in.txt";
  const fs::path out = dir / "out.txt";
  ASSERT_GT(out.native().size(), 300u);
  writeFile(in, example());
  const auto run = runReljoiner({testing_util::utf8Of(in), testing_util::utf8Of(out)});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(readFile(out), platformText(exampleExpected()));
}

// reljoiner.exe carries a manifest (long paths, no elevation) and a version
// resource with the project's version, which Windows shows in the file's
// Properties.
TEST(WindowsTest, TheExecutableCarriesItsManifestAndVersion) {
  const std::wstring exe = pathOf(testing_util::reljoinerBinary()).wstring();
  const HMODULE module = ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const HGLOBAL loaded = ::LoadResource(module, found);
  const std::string manifest(static_cast<const char*>(::LockResource(loaded)),
                             ::SizeofResource(module, found));
  EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                          "WindowsSettings\">true</longPathAware>"),
            std::string::npos);
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  ::FreeLibrary(module);

  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  const auto text = [&](const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) {
      return std::wstring();
    }
    return std::wstring(static_cast<const wchar_t*>(value),
                        std::wcslen(static_cast<const wchar_t*>(value)));
  };
  EXPECT_EQ(text(L"ProductName"), L"reljoiner");
  EXPECT_EQ(text(L"ProductVersion"), RELJOINER_VERSION_W);
  EXPECT_EQ(text(L"FileVersion"), RELJOINER_VERSION_W);
  EXPECT_FALSE(text(L"FileDescription").empty());
}

// The zip's examples are in the Windows form, so that what reljoiner.exe
// writes for each compares equal with its NAME.expected (fc), byte for byte.
TEST(WindowsTest, ThePackagedExamplesAreWhatTheProgramWrites) {
  const fs::path examples = pathOf(RELJOINER_PACKAGE_DIR) / "examples";
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(examples)) {
    if (entry.path().extension() != ".txt") continue;
    SCOPED_TRACE(entry.path().string());
    const std::string input = readFile(entry.path());
    EXPECT_NE(input.find("\r\n"), std::string::npos);
    TempDir tmp;
    const std::string out = tmp.file("out.txt");
    const auto run = runReljoiner({testing_util::utf8Of(entry.path()), out});
    EXPECT_EQ(run.exitStatus, 0);
    fs::path expected = entry.path();
    expected.replace_extension(".expected");
    EXPECT_EQ(readFile(out), readFile(expected));
    ++compared;
  }
  EXPECT_GT(compared, 0);
  const std::string readme = readFile(pathOf(RELJOINER_PACKAGE_DIR) / "README.txt");
  EXPECT_EQ(readme.find("\n"), readme.find("\r\n") + 1);
  // It opens with the use on Windows, then the README.
  EXPECT_EQ(readme.rfind("reljoiner for Windows\r\n", 0), 0u);
  EXPECT_NE(readme.find("\r\n# reljoiner\r\n"), std::string::npos);
}

// Standard input is the null device here, not a console: no pause, no prompt
// (and nothing of the input eaten).
TEST(WindowsTest, NoPauseWithoutAConsole) {
  TempDir tmp;
  const std::string out = tmp.file("out.txt");
  const auto run = runReljoiner({(sourceDir() / "examples/chain.txt").string(), out});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, platformText(readFile(sourceDir() / "examples/chain.txt") + "\n"));
}

// The last join's two threads hand the turn to each other thousands of times
// a run; run it many times while other threads keep the cores busy.
TEST(WindowsTest, RepeatedRunsUnderLoadNeverHang) {
  constexpr int kRows = 120000;
  std::string input = "Q(R, S, T)\n\nR(A, B)\n";
  for (int i = 0; i < kRows; ++i)
    input += std::to_string(i) + ",b" + std::to_string(i % 5000) + "\n";
  input += "\nS(B, C)\n";
  for (int i = 0; i < 5000; ++i) input += "b" + std::to_string(i) + ",c" + std::to_string(i) + "\n";
  input += "\nT(C, D)\n";
  for (int i = 0; i < 5000; ++i) input += "c" + std::to_string(i) + ",d" + std::to_string(i) + "\n";
  TempDir tmp;
  const std::string in = tmp.file("in.txt");
  writeFile(in, input);

  std::atomic<bool> done{false};
  std::vector<std::thread> load;
  for (int t = 0; t < 2; ++t) {
    load.emplace_back([&] {
      volatile unsigned sink = 0;
      while (!done) sink = sink + 1;
    });
  }
  std::string first;
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    const std::string out = tmp.file("out" + std::to_string(i) + ".txt");
    const auto run = runReljoiner({in, out}, {.timeout = std::chrono::seconds(60)});
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitStatus, 0);
    const std::string written = readFile(out);
    if (i == 0) first = written;
    ASSERT_TRUE(testing_util::sameText(written, first));
    fs::remove(out);
  }
  done = true;
  for (std::thread& t : load) t.join();
  EXPECT_NE(first.find("\r\n0,b0,c0,d0\r\n"), std::string::npos);
}

}  // namespace
}  // namespace reljoiner

namespace reljoiner {
namespace {

// A job object's memory limit is read back as what is left under it. The
// test's own process joins the job (for good: ctest runs each test alone).
TEST(WindowsTest, TheBudgetComesFromTheJobObject) {
  constexpr std::uint64_t kLimit = std::uint64_t{512} << 20;
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  info.ProcessMemoryLimit = static_cast<SIZE_T>(kLimit);
  ASSERT_TRUE(
      ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info));
  if (!::AssignProcessToJobObject(job, ::GetCurrentProcess())) {
    ::CloseHandle(job);
    GTEST_SKIP() << "this process cannot join a job (error " << ::GetLastError() << ")";
  }
  const port::MemoryLimits left = port::readMemoryLimits();
  const bool underWine =
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (left.group == port::kNoLimit && underWine) {
    ::CloseHandle(job);
    // Wine keeps a job's limits but does not answer for the calling
    // process's job (a null handle), as Windows does.
    GTEST_SKIP() << "Wine does not report the calling process's job limits";
  }
  EXPECT_LT(left.group, kLimit);
  EXPECT_GT(left.group, kLimit / 2);
  EXPECT_NE(left.available, port::kNoLimit);
  EXPECT_LT(budgetFrom(left), kLimit);
  ::CloseHandle(job);
}

}  // namespace
}  // namespace reljoiner
