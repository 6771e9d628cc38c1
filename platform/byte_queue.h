#pragma once
// Bytes queued in a string and taken from its front by an offset, so taking
// some never moves the rest.
#include <cstddef>
#include <string>

// Frees the part of `bytes` before `taken`: all of it once everything is
// taken; otherwise only once that part is large and more than half the
// string, so each byte is moved about once however it is taken.
inline void DropTakenBytes(std::string& bytes, size_t& taken) {
  constexpr size_t kWorthMoving = size_t{1} << 20;
  if (taken >= bytes.size()) {
    bytes.clear();
    taken = 0;
  } else if (taken > kWorthMoving && taken > bytes.size() / 2) {
    bytes.erase(0, taken);
    taken = 0;
  }
}
