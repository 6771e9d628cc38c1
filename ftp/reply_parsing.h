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

// The size in a "213 12345" reply to SIZE; -1 when it holds no number.
int64_t ParseSizeReply(const std::string& reply);

// The time in a "213 YYYYMMDDHHMMSS[.fff]" reply to MDTM, in UTC, in
// seconds since 1970; fractions are dropped. -1 when the reply holds no
// such time.
int64_t ParseMdtmReply(const std::string& reply);

// The same time where the text starts with it, as in MLST's "modify" fact.
int64_t ParseFtpTime(const char* p);

// Seconds since 1970 as the YYYYMMDDHHMMSS time of MDTM and MFMT, in UTC.
std::string FormatFtpTime(int64_t seconds);

// Turns the lines of the control connection into replies. A reply code is
// three digits from 100 to 599, followed by a blank, a "-" or the line's end;
// some servers let the text follow the code directly ("250CWD ok"), which
// makes a one-line reply as well. "123-" opens a multi-line reply that only a
// line starting with "123 " (or "123" alone) closes; every line between is
// text, whatever it starts with.
// Outside a reply a line without a leading digit is text as well (some
// servers greet with a line of prose), but a leading digit that does not make
// a code is a protocol error: the server and the client are out of step.
struct ReplyLine {
  enum Kind : uint8_t { Text, Final, ProtocolError };
  Kind kind = Text;
  int32_t code = 0;  // the reply's code, on its final line
  bool IsFinal() const { return kind == Final; }
  bool IsPreliminary() const { return kind == Final && code < 200; }
};

class ReplyReader {
 public:
  ReplyLine Take(const std::string& line);
  // Forgets a multi-line reply in progress (a new connection).
  void Reset() { open_code_ = 0; }

 private:
  int32_t open_code_ = 0;
};

// The preliminary replies that open a transfer's data flow.
inline bool IsPreliminaryOk(int32_t code) { return code == 150 || code == 125; }

// The code a line starts with, or 0 when it starts with none.
int32_t ReplyCodeOf(const std::string& line);
