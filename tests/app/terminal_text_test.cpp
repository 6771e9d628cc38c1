#include "app/terminal_text.h"

#include <gtest/gtest.h>

namespace {

TEST(TerminalSafe, WritesOutEveryControlCharacterAndPassesTheRest) {
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text", "550 /www/index.html: Permission denied", "550 /www/index.html: Permission denied"},
      {"UTF-8 letters and signs", "Größe €5 日本 \xf0\x9f\x98\x80", "Größe €5 日本 \xf0\x9f\x98\x80"},
      {"U+00A0, first past C1", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
      {"escape sequence that clears the line", "\x1b[2K\rFAILED", "\\x1b[2K\\x0dFAILED"},
      {"window title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"NUL, tab, line ends", std::string("a\0b\tc\nd\r", 8), "a\\x00b\\x09c\\x0ad\\x0d"},
      {"DEL", "a\x7f" "b", "a\\x7fb"},
      {"C1 CSI written in UTF-8", "\xc2\x9b" "31m", "\\u009b31m"},
      {"C1 NEL and first C1", "\xc2\x85\xc2\x80", "\\u0085\\u0080"},
      {"a lone C1 byte", "\x9b" "31m", "\\x9b31m"},
      {"Latin-1, not UTF-8", "Gr\xf6\xdf" "e", "Gr\\xf6\\xdfe"},
      {"overlong ESC", "\xc0\x9b", "\\xc0\\x9b"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"sequence cut short at the end", "ok\xe2\x82", "ok\\xe2\\x82"},
      {"backslash, so an escape is never ambiguous", "\\x1b", "\\\\x1b"},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalSafe(c.text), c.shown) << c.name;
}

}  // namespace
