#include "app/terminal_text.h"

#include <cstdint>

namespace {

// `prefix` and two hex digits of `value` (below 0x100).
void AppendEscape(std::string& out, const char* prefix, uint32_t value) {
  static const char kHex[] = "0123456789abcdef";
  out += prefix;
  out += kHex[(value >> 4) & 0xf];
  out += kHex[value & 0xf];
}

// `\u` and four hex digits of `value` (below 0x10000).
void AppendCodePoint(std::string& out, uint32_t value) {
  AppendEscape(out, "\\u", value >> 8);
  AppendEscape(out, "", value & 0xff);
}

// C1 controls, and the marks and overrides that turn the order of what
// follows on the line around: a name with U+202E shown "as is" can make
// "exe.txt" read as "txt.exe", or put a server's words in front of ours.
bool IsControlCodePoint(uint32_t code_point) {
  return code_point <= 0x9f || code_point == 0x061c || code_point == 0x200e || code_point == 0x200f ||
         (code_point >= 0x202a && code_point <= 0x202e) || (code_point >= 0x2066 && code_point <= 0x2069);
}

bool IsContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The length of the valid UTF-8 sequence at `text[pos]` whose first byte is
// 0x80 or above, and its code point; 0 when the bytes there are no valid
// sequence (a stray continuation byte, an overlong form, a surrogate, a
// code point past U+10FFFF, or a sequence cut short).
size_t Utf8Sequence(std::string_view text, size_t pos, uint32_t& code_point) {
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  size_t length;
  uint32_t minimum;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, minimum = 0x80, code_point = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, minimum = 0x800, code_point = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, minimum = 0x10000, code_point = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - pos < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[pos + i]);
    if (!IsContinuation(byte)) return 0;
    code_point = (code_point << 6) | (byte & 0x3f);
  }
  if (code_point < minimum || code_point > 0x10ffff || (code_point >= 0xd800 && code_point <= 0xdfff)) return 0;
  return length;
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte == '\\') {
      out += "\\\\";
      ++pos;
    } else if (byte < 0x20 || byte == 0x7f) {
      AppendEscape(out, "\\x", byte);
      ++pos;
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++pos;
    } else {
      uint32_t code_point = 0;
      const size_t length = Utf8Sequence(text, pos, code_point);
      if (length == 0) {
        AppendEscape(out, "\\x", byte);
        ++pos;
      } else if (IsControlCodePoint(code_point)) {
        AppendCodePoint(out, code_point);
        pos += length;
      } else {
        out.append(text.substr(pos, length));
        pos += length;
      }
    }
  }
  return out;
}

void PrintNote(FILE* stream, std::string_view text) {
  std::fprintf(stream, "selvaron: %s\n", TerminalSafe(text).c_str());
  std::fflush(stream);
}
