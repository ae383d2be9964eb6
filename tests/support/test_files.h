#ifndef RELJOINER_TESTS_SUPPORT_TEST_FILES_H_
#define RELJOINER_TESTS_SUPPORT_TEST_FILES_H_

// Scratch folders and whole-file reads and writes for tests.

#include <filesystem>
#include <string>

namespace reljoiner::testing_util {

// A new folder under the system's temporary folder, removed with everything
// in it when the TempDir goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // A path in the folder, as UTF-8.
  std::string file(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// Paths are UTF-8 strings or filesystem paths; the bytes are read and written
// as they are.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::filesystem::path pathOf(const std::string& utf8);
std::string utf8Of(const std::filesystem::path& path);

// `text` with every occurrence of `what` written as `with`.
std::string replaced(std::string text, const std::string& what, const std::string& with);

// The text with every "\n" written as the platform's line break: what the
// program writes where it writes `text` on Linux.
std::string platformText(const std::string& text);

// True in a build with AddressSanitizer, which the program under test then
// has too: it needs far more address space than a memory limit allows.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The folder of the source tree, and the program under test.
std::filesystem::path sourceDir();
std::string reljoinerBinary();

}  // namespace reljoiner::testing_util

#endif  // RELJOINER_TESTS_SUPPORT_TEST_FILES_H_
