/*
 * Held bytes sit at the start of the block: Commit appends behind them, and TakeLine cuts lines
 * off the front and shrinks the MarkSent() count to match.
 */
#include "ftp/receive_buffer.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

void TReceiveBuffer::Commit(int count) {
  count = std::clamp(count, 0, FreeLength());
  length_ += count;
}

void TReceiveBuffer::Clear() {
  length_ = 0;
  before_command_ = 0;
}

bool TReceiveBuffer::TakeLine(bool accept_lf, std::string& line, bool* before_command) {
  const std::string_view held(data_, static_cast<size_t>(length_));
  const size_t end = held.find(accept_lf ? std::string_view("\n") : std::string_view("\r\n"));
  if (end == std::string_view::npos) return false;
  const size_t consumed = end + (accept_lf ? 1 : 2);

  size_t keep = end;
  while (keep > 0 && (held[keep - 1] == '\r' || held[keep - 1] == '\n')) --keep;
  line.clear();
  std::copy_if(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(keep), std::back_inserter(line),
               [](char c) { return c != '\0'; });
  // The first byte decides: a line begun before MarkSent() counts as earlier even when its end
  // came later.
  if (before_command) *before_command = before_command_ > 0;

  std::memmove(data_, data_ + consumed, static_cast<size_t>(length_) - consumed);
  length_ -= static_cast<int>(consumed);
  // Taking a 10-byte line with 3 earlier bytes held leaves 0, not -7.
  before_command_ = std::max(0, before_command_ - static_cast<int>(consumed));
  return true;
}
