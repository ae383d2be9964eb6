/*
 * Runs a child program on Windows, waits for it up to a time limit and returns its output and exit
 * status. The UTF-8 arguments become wide strings, quoted and joined into the single command line
 * that CreateProcessW takes. Stdout and stderr go to files in a scratch folder, so the child
 * cannot block on a full pipe while the parent only waits. They are read back once the child has
 * ended, before the folder goes with the function's return.
 */
#include <stdexcept>
#include "port/win32.h"

#include "support/process.h"
#include "support/test_files.h"

namespace reljoiner::testing_util {
namespace {

std::wstring wide(const std::string& utf8) {
  const std::filesystem::path p = pathOf(utf8);
  return p.wstring();
}

// One argument as CommandLineToArgvW reads it back.
std::wstring quotedArgument(const std::wstring& arg) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  // Backslashes are held back until the next character shows whether they stand before a quote:
  // a\"b becomes "a\\\"b", while a\b c keeps its single one.
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, L'\\');
  out.push_back(L'"');
  return out;
}

HANDLE inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& args, const ProcessOptions& options) {
  TempDir scratch;
  const std::string outPath = scratch.file("stdout");
  const std::string errPath = scratch.file("stderr");
  std::wstring commandLine;
  for (const std::string& a : args) {
    if (!commandLine.empty()) commandLine.push_back(L' ');
    commandLine += quotedArgument(wide(a));
  }
  ProcessResult result;
  {
    const HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE out = inheritable(wide(outPath), GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE err = inheritable(wide(errPath), GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // Under Wine, starting a process while others start fails now and then;
    // the program has not run yet, so trying again hides nothing of it.
    BOOL started = FALSE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
      if (attempt > 0) ::Sleep(200);
      // CreateProcessW may write into the command line, so it gets a mutable buffer. The TRUE lets
      // the child inherit the three standard handles.
      started = ::CreateProcessW(wide(args[0]).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
      // Read at once, before CloseHandle below can overwrite it.
      if (!started) error = ::GetLastError();
    }
    ::CloseHandle(in);
    ::CloseHandle(out);
    ::CloseHandle(err);
    if (!started) {
      throw std::runtime_error("cannot start " + args[0] + " (error " + std::to_string(error) +
                               ")");
    }
    const auto millis = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout).count());
    // TerminateProcess only starts the ending, so the second wait keeps the files from being read
    // while the child still exists. The 255 is not reported: exitStatus keeps its initial value.
    if (::WaitForSingleObject(process.hProcess, millis) != WAIT_OBJECT_0) {
      result.timedOut = true;
      ::TerminateProcess(process.hProcess, 255);
      ::WaitForSingleObject(process.hProcess, INFINITE);
    } else {
      DWORD code = 0;
      ::GetExitCodeProcess(process.hProcess, &code);
      result.exitStatus = static_cast<int>(code);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  result.out = readFile(pathOf(outPath));
  result.err = readFile(pathOf(errPath));
  return result;
}

}  // namespace reljoiner::testing_util
