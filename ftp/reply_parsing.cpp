#include "ftp/reply_parsing.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Accumulates unsigned so that an absurd run of digits wraps instead of
// overflowing a signed value.
const char* AccumulateDigits(const char* p, uint32_t& value) {
  for (; IsDigit(*p); ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
  return p;
}

}  // namespace

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

const char* ParseNumber(const char* p, int32_t& n) {
  n = 0;
  if (p == nullptr) return nullptr;
  p = SkipBlanks(p);
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  uint32_t value = 0;
  p = AccumulateDigits(p, value);
  n = static_cast<int32_t>(negative ? 0u - value : value);
  return p;
}

const char* ParseQuoted(const char* p, std::string& s) {
  s.clear();
  if (p == nullptr) return nullptr;
  p = SkipBlanks(p);
  if (*p != '"') return p;
  ++p;
  while (*p != '\0') {
    if (*p == '"') {
      if (p[1] != '"') return p + 1;
      p += 2;
      s += '"';
      continue;
    }
    s += *p++;
  }
  return p;
}

TReplyLine ClassifyReplyLine(const std::string& line) {
  TReplyLine r;
  if (line.empty() || !IsDigit(line[0])) return r;
  r.IsReply = true;
  uint32_t code = 0;
  const char* after = AccumulateDigits(line.c_str(), code);
  r.Code = static_cast<int32_t>(code);
  r.Continuation = *after == '-';
  return r;
}
