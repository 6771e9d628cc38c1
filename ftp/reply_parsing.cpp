/*
 * Reply text is read by moving a pointer along it, each helper handing back where it stopped.
 * ReplyReader::Take needs the lines in order of arrival, since it carries the code of an open
 * multi-line reply from one to the next; ReplyCodeOf decides for it what counts as a code. The
 * time functions go through a count of days in which years start in March, so a leap day falls at
 * the end of its year.
 */
#include "ftp/reply_parsing.h"

#include <cstdint>
#include <cstdio>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Accumulates unsigned so that an absurd run of digits wraps instead of
// overflowing a signed value.
const char* AccumulateDigits(const char* p, uint32_t& value) {
  // 4294967297 comes out as 1.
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
  // Negated while unsigned, so -2147483648 is reached without signed overflow.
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
      // A quote followed by another is part of the name: "a""b" yields a"b.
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
  // A fourth digit rules the code out: "2260" gives 0.
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-' && !IsLetter(line[3])) return 0;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

ReplyLine ReplyReader::Take(const std::string& line) {
  const int32_t code = ReplyCodeOf(line);
  const bool continues = code != 0 && line.size() > 3 && line[3] == '-';
  if (open_code_ != 0) {
    // Inside a multi-line reply only "code " or the code alone ends it: the
    // text between may well start with digits and a word.
    if (code != open_code_ || (line.size() > 3 && line[3] != ' ')) return {};
    // Cleared before returning, so the next line is judged as the start of a new reply.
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

namespace {

// Where the text of a one-line reply starts, past its code.
const char* AfterCode(const std::string& reply) {
  const char* p = SkipBlanks(reply.c_str());
  while (*p >= '0' && *p <= '9') ++p;
  return SkipBlanks(p);
}

}  // namespace

int64_t ParseSizeReply(const std::string& reply) {
  const char* p = AfterCode(reply);
  if (*p < '0' || *p > '9') return -1;
  int64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Checked before multiplying: any n that passes still has room for a last digit of 9.
    if (n > (INT64_MAX - 9) / 10) return -1;
    n = n * 10 + (*p - '0');
  }
  return n;
}

int64_t ParseMdtmReply(const std::string& reply) { return ParseFtpTime(AfterCode(reply)); }

int64_t ParseFtpTime(const char* p) {
  int digits[14];
  for (int i = 0; i < 14; ++i, ++p) {
    if (*p < '0' || *p > '9') return -1;
    digits[i] = *p - '0';
  }
  // With a fifteenth digit the fields would not lie where they are read below; a "." may follow.
  if (*p >= '0' && *p <= '9') return -1;  // not the 14-digit form
  auto number = [&](int from, int count) {
    int n = 0;
    for (int i = from; i < from + count; ++i) n = n * 10 + digits[i];
    return n;
  };
  const int year = number(0, 4), month = number(4, 2), day = number(6, 2);
  const int hour = number(8, 2), minute = number(10, 2), second = number(12, 2);
  // Second 60, a leap second, counts as the first second of the next minute.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return -1;
  // Days since 1970 from the civil date, free of the time zone.
  const int y = year - (month <= 2);
  // The year is at least 1969 here, so plain division rounds down as needed.
  const int era = y / 400;
  const int yoe = y - era * 400;
  // Day of the year counted from 1 March. For 1 March 2000 it is 0, era is 5 and doe 0, which
  // makes 5 * 146097 - 719468 = 11017 days.
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = int64_t{era} * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::string FormatFtpTime(int64_t seconds) {
  // Rounds down for times before 1970 too: -1 gives day -1 and a rest of 86399, that is 23:59:59.
  const int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const int64_t rest = seconds - days * 86400;
  // The civil date of a day count since 1970.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing. On the last day of an era, 146096, plain division by
  // 365 would give year 400; corrected to 145999 it gives 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 10 and 11 are January and February, which belong to the next
  // calendar year.
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld%02lld%02lld%02lld%02lld%02lld", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return text;
}
