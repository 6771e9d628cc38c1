#pragma once
// Fixed-size text fields of the on-disk records: zero-terminated text, the
// bytes after the terminator meaningless. A field is never read or written
// past its end, whatever its bytes are.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// The text of a field: up to its first zero byte, or the whole field when it
// holds none.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  const void* zero = std::memchr(field, 0, N);
  const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : N;
  return std::string(field, length);
}

// The length of the longest head of `text` that fits `limit` bytes without
// ending inside a UTF-8 character: a cut never leaves half a character, which
// would show as garbage and could swallow the next text's first byte.
inline size_t WholeCharacterLength(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t length = limit;
  // Step back over continuation bytes (10xxxxxx) to the start of the cut
  // character; a character has at most three of them, so bytes that are not
  // UTF-8 at all still lose no more than three.
  while (length > 0 && limit - length < 3 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return length;
}

// Stores `text` cut to N - 1 bytes on a whole character, followed by zero
// bytes to the field's end.
template <size_t N>
void SetFieldText(char (&field)[N], std::string_view text) {
  const size_t length = WholeCharacterLength(text, N - 1);
  std::memcpy(field, text.data(), length);
  std::memset(field + length, 0, N - length);
}

template <size_t N>
bool FieldEmpty(const char (&field)[N]) {
  return field[0] == 0;
}
