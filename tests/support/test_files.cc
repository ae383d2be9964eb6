/*
 * Gives tests scratch folders, whole-file reads and writes in binary mode, text replacement and a
 * way to run the program under test. Strings become paths and back by way of char8_t strings, so a
 * name's encoding does not depend on the system's code page.
 */
#include "support/test_files.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "port/file.h"
#include "support/process.h"

namespace reljoiner::testing_util {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<unsigned> made{0};
  std::random_device seed;
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("reljoiner-test-" + std::to_string(seed()) + "-" +
                                     std::to_string(stamp) + "-" + std::to_string(made++));
    std::error_code error;
    // create_directory returns false for a folder that already exists, so a TempDir owns only a
    // folder it made itself. The next attempt draws a new random number and count.
    if (fs::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const {
  const std::u8string utf8 = (path_ / pathOf(name)).u8string();
  return std::string(utf8.begin(), utf8.end());
}

std::string utf8Of(const fs::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

fs::path pathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file with no bytes inserts nothing and sets failbit on the stream, but str() still returns
  // the empty string.
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  // The search resumes after the inserted text, so a replacement that contains `what` is not
  // replaced again: "a" to "aa" turns "aba" into "aabaa".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

std::string platformText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out.append(port::kLineBreak);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

fs::path sourceDir() { return pathOf(RELJOINER_SOURCE_DIR); }

std::string reljoinerBinary() { return RELJOINER_BINARY; }

ProcessResult runReljoiner(const std::vector<std::string>& args, const ProcessOptions& options) {
  // The program's path goes first: runProcess starts args[0] and also passes it on as the first
  // argument.
  std::vector<std::string> all = {reljoinerBinary()};
  all.insert(all.end(), args.begin(), args.end());
  return runProcess(all, options);
}

}  // namespace reljoiner::testing_util
