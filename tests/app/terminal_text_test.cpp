/*
 * Compares TerminalSafe's output with the expected text for plain, hostile and malformed input.
 * Readable UTF-8 passes unchanged, while control characters, bidirectional controls, backslashes
 * and bytes that are not valid UTF-8 come out as visible escapes.
 */
#include "app/terminal_text.h"

#include <gtest/gtest.h>

namespace {

TEST(TerminalSafe, WritesOutEveryControlCharacterAndPassesTheRest) {
  const struct {
    const char* name;
    // A std::string, since one row holds a NUL and passes its length of 8. Some literals are
    // split, as in "\x7f" "b", because a hex escape would otherwise swallow the following digit.
    std::string text;
    std::string shown;
  } cases[] = {
      {.name = "plain text", .text = "550 /www/index.html: Permission denied",
       .shown = "550 /www/index.html: Permission denied"},
      {.name = "UTF-8 letters and signs", .text = "Größe €5 日本 \xf0\x9f\x98\x80",
       .shown = "Größe €5 日本 \xf0\x9f\x98\x80"},
      {.name = "U+00A0, first past C1", .text = "a\xc2\xa0" "b", .shown = "a\xc2\xa0" "b"},
      {.name = "escape sequence that clears the line", .text = "\x1b[2K\rFAILED", .shown = "\\x1b[2K\\x0dFAILED"},
      {.name = "window title", .text = "\x1b]0;owned\x07", .shown = "\\x1b]0;owned\\x07"},
      {.name = "NUL, tab, line ends", .text = std::string("a\0b\tc\nd\r", 8), .shown = "a\\x00b\\x09c\\x0ad\\x0d"},
      {.name = "DEL", .text = "a\x7f" "b", .shown = "a\\x7fb"},
      {.name = "C1 CSI written in UTF-8", .text = "\xc2\x9b" "31m", .shown = "\\u009b31m"},
      {.name = "C1 NEL and first C1", .text = "\xc2\x85\xc2\x80", .shown = "\\u0085\\u0080"},
      {.name = "right-to-left override turns a name around", .text = "invoice_\xe2\x80\xaetxt.exe",
       .shown = "invoice_\\u202etxt.exe"},
      {.name = "embeddings and the pop", .text = "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
       .shown = "\\u202a\\u202b\\u202c\\u202d"},
      {.name = "isolates", .text = "\xe2\x81\xa6" "a" "\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
       .shown = "\\u2066a\\u2067\\u2068\\u2069"},
      {.name = "marks", .text = "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", .shown = "\\u200e\\u200f\\u061c"},
      {.name = "neighbours of the bidirectional controls pass", .text = "\xe2\x80\xaf\xe2\x81\xaa\xe2\x80\x8d",
       .shown = "\xe2\x80\xaf\xe2\x81\xaa\xe2\x80\x8d"},
      {.name = "a lone C1 byte", .text = "\x9b" "31m", .shown = "\\x9b31m"},
      {.name = "Latin-1, not UTF-8", .text = "Gr\xf6\xdf" "e", .shown = "Gr\\xf6\\xdfe"},
      {.name = "overlong ESC", .text = "\xc0\x9b", .shown = "\\xc0\\x9b"},
      {.name = "surrogate", .text = "\xed\xa0\x80", .shown = "\\xed\\xa0\\x80"},
      {.name = "past U+10FFFF", .text = "\xf4\x90\x80\x80", .shown = "\\xf4\\x90\\x80\\x80"},
      {.name = "sequence cut short at the end", .text = "ok\xe2\x82", .shown = "ok\\xe2\\x82"},
      {.name = "backslash, so an escape is never ambiguous", .text = "\\x1b", .shown = "\\\\x1b"},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalSafe(c.text), c.shown) << c.name;
}

}  // namespace
