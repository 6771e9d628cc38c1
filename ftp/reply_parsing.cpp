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

int32_t ReplyCodeOf(const std::string& line) {
  if (line.size() < 3 || line[0] < '1' || line[0] > '5' || !IsDigit(line[1]) || !IsDigit(line[2])) return 0;
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return 0;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

ReplyLine ReplyReader::Take(const std::string& line) {
  const int32_t code = ReplyCodeOf(line);
  const bool continues = code != 0 && line.size() > 3 && line[3] == '-';
  if (open_code_ != 0) {
    if (code != open_code_ || continues) return {};
    open_code_ = 0;
    return {ReplyLine::Final, code};
  }
  if (line.empty() || !IsDigit(line[0])) return {};
  if (code == 0) return {ReplyLine::ProtocolError, 0};
  if (continues) {
    open_code_ = code;
    return {};
  }
  return {ReplyLine::Final, code};
}
