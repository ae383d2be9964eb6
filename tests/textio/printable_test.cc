// How input text shows in a note on standard error: one line of valid
// UTF-8, with nothing a terminal would act on.

#include <gtest/gtest.h>

#include <string>

#include "textio/diagnostics.h"

namespace reljoiner {
namespace {

TEST(PrintableTest, ShowsTextAndEscapesWhatATerminalWouldActOn) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text", "abc, d", "abc, d"},
      {"a line break", "a\nb", "a\\x0ab"},
      {"an escape sequence setting the window title", "\x1b]0;T\x07x", "\\x1b]0;T\\x07x"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"accented letters in UTF-8", "\xc5\x91r \xc3\xa1rv\xc3\xadz",
       "\xc5\x91r \xc3\xa1rv\xc3\xadz"},
      {"a character of four bytes", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"C1 control U+009B in UTF-8",
       "a\xc2\x9b"
       "1m",
       "a\\xc2\\x9b1m"},
      {"the first character past C1 is text", "\xc2\xa0", "\xc2\xa0"},
      {"a raw C1 byte", "a\x9b", "a\\x9b"},
      {"a byte of Latin-2", "\xf5", "\\xf5"},
      {"a character cut short", "\xe2\x82", "\\xe2\\x82"},
      {"an overlong form", "\xc0\xaf", "\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"the line separator U+2028", "R\xe2\x80\xa8X", "R\\u2028X"},
      {"the paragraph separator U+2029", "R\xe2\x80\xa9X", "R\\u2029X"},
      {"the embedding U+202A", "\xe2\x80\xaaX", "\\u202aX"},
      {"the override U+202E, which shows what follows reversed", "R\xe2\x80\xaeXYZ", "R\\u202eXYZ"},
      {"the isolate U+2066", "\xe2\x81\xa6X", "\\u2066X"},
      {"the pop U+2069", "X\xe2\x81\xa9", "X\\u2069"},
      {"a byte-order mark, which shows as nothing", "\xef\xbb\xbfid", "\\ufeffid"},
      {"U+2027 and U+202F beside them are text", "\xe2\x80\xa7\xe2\x80\xaf",
       "\xe2\x80\xa7\xe2\x80\xaf"},
      {"U+2065 and U+206A beside the isolates are text", "\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x81\xa5\xe2\x81\xaa"},
  };
  for (const Case& c : cases) {
    // The label names the failing case in words, since its text may be unreadable when printed.
    EXPECT_EQ(printable(c.text), c.shown) << c.what;
  }
}

// A long name is cut where a character begins, never inside one.
TEST(PrintableTest, CutsOnACharactersBoundary) {
  // The limit of 40 counts bytes of the input, not what is shown: dots, quotes and the longer
  // escapes come on top.
  const std::string a39(39, 'a');
  // The two-byte character would fill bytes 40 and 41, so it goes whole and 39 bytes stay.
  EXPECT_EQ(shown(a39 + "\xc5\x91" + "b", 40), a39 + "...");
  // Here "b" is the 40th byte and fits exactly; the character after it is dropped.
  EXPECT_EQ(shown(a39 + "b\xc5\x91", 40), a39 + "b...");
  // 38 letters and a three-byte character make 41 bytes, so the cut moves back to 38.
  EXPECT_EQ(quoted(std::string(38, 'a') + "\xe2\x82\xac" + "x", 40),
            "\"" + std::string(38, 'a') + "...\"");
  // Bytes that begin no character are cut where asked.
  EXPECT_EQ(shown(a39 + "\x80\x80", 40), a39 + "\\x80...");
}

}  // namespace
}  // namespace reljoiner
