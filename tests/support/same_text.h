#ifndef RELJOINER_TESTS_SUPPORT_SAME_TEXT_H_
#define RELJOINER_TESTS_SUPPORT_SAME_TEXT_H_

// sameText(actual, expected): whether two texts of any length are equal, for
// EXPECT_TRUE. Where they differ it says where first (the byte's offset and
// line) and shows a few bytes of each side around it, escaped: GoogleTest's
// own message for two strings is a diff of the whole, which for outputs of
// megabytes runs for minutes and says nothing useful.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace reljoiner::testing_util {

// A piece of text with its control bytes and line breaks shown as escapes.
inline std::string escapedPiece(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

inline ::testing::AssertionResult sameText(std::string_view actual, std::string_view expected) {
  const std::size_t common = std::min(actual.size(), expected.size());
  std::size_t at = 0;
  while (at < common && actual[at] == expected[at]) ++at;
  if (at == actual.size() && at == expected.size()) return ::testing::AssertionSuccess();
  constexpr std::size_t kContext = 40;
  const std::size_t from = at > kContext ? at - kContext : 0;
  const auto line =
      1 + std::count(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  return ::testing::AssertionFailure()
         << "the texts differ first at byte " << at << " (line " << line << "), of "
         << actual.size() << " and " << expected.size() << " bytes:\n  actual:   ..."
         << escapedPiece(actual.substr(from, 2 * kContext)) << "...\n  expected: ..."
         << escapedPiece(expected.substr(from, 2 * kContext)) << "...";
}

}  // namespace reljoiner::testing_util

#endif  // RELJOINER_TESTS_SUPPORT_SAME_TEXT_H_
