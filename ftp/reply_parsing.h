#pragma once
// Reading FTP reply text: the code at the start of a reply line, whether the
// line continues a multi-line reply, and the values some replies carry (a
// size, a quoted directory name). Pure functions over zero-terminated text;
// what a code means for the request in flight is the client's business.
#include <cstdint>
#include <string>

// First character that is not a space, tab, carriage return or line feed (the
// terminating zero if there is none).
const char* SkipBlanks(const char* p);

// Reads an optionally signed decimal number after leading blanks into `n` and
// returns the position after its digits. `n` is 0 when no digit follows; for
// p == nullptr it returns nullptr. Digits beyond the 32-bit range wrap rather
// than fail: servers may send anything.
const char* ParseNumber(const char* p, int32_t& n);

// After leading blanks, copies a double-quoted name into `s`, a doubled quote
// standing for one quote; the end of the text also ends the name. Returns the
// position after the closing quote. Without an opening quote `s` stays empty
// and the position after the blanks is returned; nullptr gives nullptr.
const char* ParseQuoted(const char* p, std::string& s);

// What a line received on the control connection says about the reply.
struct TReplyLine {
  bool IsReply = false;       // starts with a decimal digit
  int32_t Code = 0;           // the leading run of digits (wrapping past 32 bits)
  bool Continuation = false;  // the digits are followed by "-"
  bool IsFinal() const { return IsReply && !Continuation; }
};
TReplyLine ClassifyReplyLine(const std::string& line);
