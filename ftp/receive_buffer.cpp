#include "ftp/receive_buffer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

void TReceiveBuffer::Commit(int count) {
  count = std::clamp(count, 0, FreeLength());
  length_ += count;
  data_[length_] = '\0';
}

void TReceiveBuffer::Clear() {
  length_ = 0;
  data_[0] = '\0';
}

bool TReceiveBuffer::TakeLine(bool accept_lf, std::string& line) {
  // Only the text up to the first zero byte takes part in the search.
  const std::string_view held(data_, strnlen(data_, static_cast<size_t>(length_)));
  const size_t end = held.find(accept_lf ? std::string_view("\n") : std::string_view("\r\n"));
  if (end == std::string_view::npos) return false;
  const size_t consumed = end + (accept_lf ? 1 : 2);

  size_t keep = end;
  while (keep > 0 && (held[keep - 1] == '\r' || held[keep - 1] == '\n')) --keep;
  line.assign(held.data(), keep);

  // The remainder moves to the front together with its terminating zero.
  std::memmove(data_, data_ + consumed, static_cast<size_t>(length_) - consumed + 1);
  length_ -= static_cast<int>(consumed);
  return true;
}
