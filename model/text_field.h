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

// Stores `text` cut to N - 1 bytes, followed by zero bytes to the field's end.
template <size_t N>
void SetFieldText(char (&field)[N], std::string_view text) {
  const size_t length = text.size() < N ? text.size() : N - 1;
  std::memcpy(field, text.data(), length);
  std::memset(field + length, 0, N - length);
}

template <size_t N>
bool FieldEmpty(const char (&field)[N]) {
  return field[0] == 0;
}
