// Reply-line reading: codes, continuation, numbers, quoted names, and the
// in-place line splitting of the control connection's receive buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/receive_buffer.h"
#include "ftp/reply_parsing.h"

namespace {

// What the reader makes of a run of lines: "T" text, "F<code>" the final line
// of a reply, "E" a protocol error.
std::vector<std::string> Read(const std::vector<std::string>& lines) {
  // One reader serves the whole run because it remembers between lines whether a multi-line reply
  // is open. The same line can therefore read differently by its place, so the lines must be
  // passed together and in order.
  ReplyReader reader;
  std::vector<std::string> seen;
  for (const std::string& line : lines) {
    const ReplyLine r = reader.Take(line);
    // The code is added for a final line only, so a text line or an error compares by its kind
    // alone.
    seen.push_back(r.kind == ReplyLine::Final ? "F" + std::to_string(r.code)
                   : r.kind == ReplyLine::Text ? "T"
                                               : "E");
  }
  return seen;
}

// A line that starts with a digit is held to the code rules, while one that starts with a letter
// or a blank, or is empty, passes as text. "250CWD command successful" ends a reply with 250
// because a letter may follow the third digit. "1234" and "230.ok" are errors because a further
// digit or a dot may not.
TEST(ReplyReader, CodesAreThreeDigitsFrom100To599) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {.lines = {"220 Welcome"}, .seen = {"F220"}},
      {.lines = {"257"}, .seen = {"F257"}},  // digits alone end a reply
      {.lines = {"120 soon", "220 now"}, .seen = {"F120", "F220"}},
      {.lines = {"000 zero"}, .seen = {"E"}},
      {.lines = {"0"}, .seen = {"E"}},
      {.lines = {"65536 big"}, .seen = {"E"}},
      {.lines = {"1234"}, .seen = {"E"}},
      {.lines = {"230abc"}, .seen = {"F230"}},  // text right after the code
      {.lines = {"250CWD command successful"}, .seen = {"F250"}},
      {.lines = {"600CWD"}, .seen = {"E"}},
      {.lines = {"230.ok"}, .seen = {"E"}},
      {.lines = {"600 beyond"}, .seen = {"E"}},
      {.lines = {std::string(400, '9') + " x"}, .seen = {"E"}},
      {.lines = {"", "hello 230", " 230 indented"}, .seen = {"T", "T", "T"}},  // prose, no code
  };
  for (const Case& c : cases) {
    // front() needs at least one line in each case, so a new row must not leave its list empty.
    SCOPED_TRACE(c.lines.front());
    EXPECT_EQ(Read(c.lines), c.seen);
  }
}

// Once "250-" has opened a reply, "250CWD" is mere text, although the same start on a line of its
// own is final in the test above. Digits that would be an error outside, such as "65536", are text
// here too. The end of the line counts like a blank: after "211-x", "211x" and "211-y" a bare
// "211" closes the reply.
TEST(ReplyReader, AMultiLineReplyEndsOnlyOnItsOwnCodeAndABlank) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {.name = "plain", .lines = {"220-first", "220-second", "220 third"}, .seen = {"T", "T", "F220"}},
      {.name = "a year in the banner", .lines = {"230-Notice", "2024 maintenance", "230 ok"},
       .seen = {"T", "T", "F230"}},
      {.name = "another code inside", .lines = {"250-list", "550 is just a number", "250 end"},
       .seen = {"T", "T", "F250"}},
      {.name = "own code without a blank", .lines = {"211-x", "211x", "211-y", "211"}, .seen = {"T", "T", "T", "F211"}},
      {.name = "own code and a word", .lines = {"250-x", "250CWD", "250 end"}, .seen = {"T", "T", "F250"}},
      {.name = "garbage inside is text", .lines = {"214-help", "0 zero", "65536", "214 done"},
       .seen = {"T", "T", "T", "F214"}},
      {.name = "next reply after the end", .lines = {"220-a", "220 b", "331 pass"}, .seen = {"T", "F220", "F331"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = c.lines;
    EXPECT_EQ(Read(lines), c.seen);
  }
}

TEST(ParseNumber, EndlessDigitsWrapInsteadOfOverflowing) {
  // Run under UBSan in the sanitized build: no signed overflow may happen.
  int32_t n = 0;
  // The results are not compared. 400 nines are far beyond what 32 bits hold, so only the
  // sanitizer, or a crash, can make this test fail.
  ParseNumber(("-" + std::string(400, '9')).c_str(), n);
  ParseNumber(std::string(400, '9').c_str(), n);
}

// The return value points at the first character not read, which lets calls be chained. "abc" has
// no number, so nothing is consumed and the value is 0. In "- 3" the sign is consumed but no digit
// follows it directly, so the value is 0 and " 3" is left over.
TEST(ParseNumber, ReadsSignedDecimalAfterBlanks) {
  struct Case {
    const char* text;
    int32_t value;
    const char* rest;
  } cases[] = {
      {.text = "213 4096", .value = 213, .rest = " 4096"},
      {.text = " \t\r\n-12x", .value = -12, .rest = "x"},
      {.text = "+5", .value = 5, .rest = ""},
      {.text = "abc", .value = 0, .rest = "abc"},
      {.text = "", .value = 0, .rest = ""},
      {.text = "- 3", .value = 0, .rest = " 3"},
  };
  for (const Case& c : cases) {
    // It starts at 99 so that the rows expecting 0 prove that the parser wrote the value and did
    // not just leave it alone.
    int32_t n = 99;
    const char* after = ParseNumber(c.text, n);
    EXPECT_EQ(n, c.value) << c.text;
    EXPECT_STREQ(after, c.rest) << c.text;
  }
  int32_t n = 99;
  // A null text gives null back and still sets the number to 0, so a chain of calls can run on
  // after the text has ended in null.
  EXPECT_EQ(ParseNumber(nullptr, n), nullptr);
  EXPECT_EQ(n, 0);
}

TEST(ParseNumber, ChainsFromCodeToSize) {
  int32_t code = 0, size = 0;
  // The inner call reads 213 and returns a pointer to " 1234". The outer call skips the blank and
  // reads the size from there.
  ParseNumber(ParseNumber("213 1234", code), size);
  EXPECT_EQ(code, 213);
  EXPECT_EQ(size, 1234);
}

// A doubled quote inside the name stands for one quote and does not close it. In four quotes in a
// row the first opens, the middle two give one quote and the last closes. Without an opening quote
// the name is empty, and only the leading blanks are skipped, so the rest is "Directory changed".
TEST(ParseQuoted, TakesTheQuotedNameWithDoubledQuotes) {
  struct Case {
    const char* text;
    const char* name;
    const char* rest;
  } cases[] = {
      {.text = " \"/pub\" is current", .name = "/pub", .rest = " is current"},
      {.text = " \"/a \"\"b\"\" c\" created", .name = "/a \"b\" c", .rest = " created"},
      {.text = "\"\"\"\"", .name = "\"", .rest = ""},                     // a name that is one quote
      {.text = " \"/unterminated", .name = "/unterminated", .rest = ""},  // the end of the text ends it
      {.text = " Directory changed", .name = "", .rest = "Directory changed"},
      {.text = "", .name = "", .rest = ""},
  };
  for (const Case& c : cases) {
    // The old content shows that the name is replaced, and is emptied when the text holds no
    // quoted name.
    std::string s = "old";
    const char* after = ParseQuoted(c.text, s);
    EXPECT_EQ(s, c.name) << c.text;
    EXPECT_STREQ(after, c.rest) << c.text;
  }
  std::string s = "old";
  EXPECT_EQ(ParseQuoted(nullptr, s), nullptr);
  EXPECT_EQ(s, "");
}

// Feeds `chunks` one after the other and takes every complete line.
std::vector<std::string> Split(TReceiveBuffer& buffer, bool accept_lf, const std::vector<std::string>& chunks) {
  std::vector<std::string> lines;
  for (const std::string& chunk : chunks) {
    // A chunk larger than the free room is cut, and its tail is dropped instead of being fed
    // later. The overfull test below relies on this: of 5000 bytes only 4095 go in.
    const int n = std::min<int>(static_cast<int>(chunk.size()), buffer.FreeLength());
    std::copy_n(chunk.data(), n, buffer.FreeSpace());
    // The copied bytes count as received only from here on, so the copy has to come first and the
    // count must match it.
    buffer.Commit(n);
    std::string line;
    while (buffer.TakeLine(accept_lf, line)) lines.push_back(line);
  }
  return lines;
}

// Lines are taken after every chunk, so "22", "0 wel" and "come\r" yield nothing until "\n"
// completes "220 welcome". The row with a NUL passes its length of 16 explicitly, because a string
// built from the bare literal would end at that NUL.
TEST(ReceiveBuffer, SplitsLinesAcrossReads) {
  struct Case {
    const char* name;
    bool accept_lf;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    // Bytes still waiting once no further line can be taken, as the 7 of "331 par" or the 6 of
    // "220 x\n" where a lone LF ends nothing.
    int left;
  } cases[] = {
      {.name = "two lines in one read", .accept_lf = true, .chunks = {"220-a\r\n220 b\r\n"},
       .lines = {"220-a", "220 b"}, .left = 0},
      {.name = "line split over reads", .accept_lf = true, .chunks = {"22", "0 wel", "come\r", "\n"},
       .lines = {"220 welcome"}, .left = 0},
      {.name = "lone LF accepted", .accept_lf = true, .chunks = {"220 x\n"}, .lines = {"220 x"}, .left = 0},
      {.name = "lone LF not a line end", .accept_lf = false, .chunks = {"220 x\n"}, .lines = {}, .left = 6},
      {.name = "LF inside a CRLF line", .accept_lf = false, .chunks = {"220 a\nb\r\n"}, .lines = {"220 a\nb"},
       .left = 0},
      {.name = "trailing CRs dropped", .accept_lf = true, .chunks = {"220 x\r\r\n"}, .lines = {"220 x"}, .left = 0},
      {.name = "empty lines", .accept_lf = true, .chunks = {"\n\r\n230 ok\n"}, .lines = {"", "", "230 ok"}, .left = 0},
      {.name = "rest kept", .accept_lf = true, .chunks = {"230 ok\n331 par"}, .lines = {"230 ok"}, .left = 7},
      {.name = "NUL dropped, line end kept", .accept_lf = true, .chunks = {std::string("200 ok\0 binary\r\n", 16)},
       .lines = {"200 ok binary"}, .left = 0},
  };
  for (const Case& c : cases) {
    // A fresh buffer for each case, since the bytes one case leaves behind would be put before the
    // first line of the next.
    TReceiveBuffer buffer;
    EXPECT_EQ(Split(buffer, c.accept_lf, c.chunks), c.lines) << c.name;
    EXPECT_EQ(buffer.Length(), c.left) << c.name;
  }
}

TEST(ReceiveBuffer, TellsLinesThatCameBeforeTheCommand) {
  TReceiveBuffer buffer;
  // Taking two lines first makes the mark land in a buffer that has already given out bytes, so a
  // mark that ignored them would show.
  Split(buffer, true, {"220 hi\r\n200 stray\r\n"});  // both taken already
  const std::string before = "500 early\r\n";
  std::copy(before.begin(), before.end(), buffer.FreeSpace());
  buffer.Commit(static_cast<int>(before.size()));
  // The mark separates what was committed before it from what comes later, so it must stand
  // between the two commits. Both lines are still untaken at this point.
  buffer.MarkSent();
  const std::string after = "331 pass\r\n";
  // FreeSpace() is asked again because the commit above has used up the room it pointed to before.
  std::copy(after.begin(), after.end(), buffer.FreeSpace());
  buffer.Commit(static_cast<int>(after.size()));
  std::string line;
  bool early = false;
  ASSERT_TRUE(buffer.TakeLine(true, line, &early));
  EXPECT_EQ(line, "500 early");
  EXPECT_TRUE(early);
  ASSERT_TRUE(buffer.TakeLine(true, line, &early));
  EXPECT_EQ(line, "331 pass");
  // The flag was true after the previous line, so this also proves that TakeLine clears it.
  EXPECT_FALSE(early);
}

TEST(ReceiveBuffer, HoldsAtMost4095BytesAndThenOffersNoRoom) {
  TReceiveBuffer buffer;
  EXPECT_EQ(buffer.FreeLength(), 4095);
  // The bytes hold no line end, so nothing can be taken and the buffer stays full. With no room
  // left, further reads could never complete the line.
  EXPECT_TRUE(Split(buffer, true, {std::string(5000, 'x')}).empty());
  EXPECT_EQ(buffer.Length(), 4095);
  EXPECT_EQ(buffer.FreeLength(), 0);
  EXPECT_TRUE(buffer.Full());
  buffer.Commit(10);  // clamped: nothing beyond the block
  EXPECT_EQ(buffer.Length(), 4095);
}

// The line is 1 + 4093 = 4094 bytes, and its LF fills the block to exactly 4095. Once it is taken,
// the whole room is on offer again.
TEST(ReceiveBuffer, ALineOfExactly4094BytesPlusLineEndFits) {
  TReceiveBuffer buffer;
  const std::string line = "2" + std::string(4093, 'y');
  EXPECT_EQ(Split(buffer, true, {line + "\n"}), std::vector<std::string>{line});
  EXPECT_EQ(buffer.Length(), 0);
  EXPECT_EQ(buffer.FreeLength(), 4095);
}

// -1 stands for no usable value, both when digits are missing and when they exceed 64 bits. It
// cannot be mistaken for a size, since 0 is a valid one.
TEST(ReplyValues, SizesAndModificationTimes) {
  EXPECT_EQ(ParseSizeReply("213 4096"), 4096);
  EXPECT_EQ(ParseSizeReply("213 6442450944"), int64_t{6442450944});  // beyond 32 bits
  EXPECT_EQ(ParseSizeReply("213 "), -1);
  EXPECT_EQ(ParseSizeReply("213 99999999999999999999999"), -1);

  struct Case {
    const char* reply;
    int64_t seconds;
  };
  const Case cases[] = {
      {.reply = "213 19700101000000", .seconds = 0},
      {.reply = "213 20000229235959", .seconds = 951868799},       // a leap day
      {.reply = "213 20240301120000.123", .seconds = 1709294400},  // fractions dropped
      {.reply = "213 21060207062816", .seconds = 4294967296},      // past 32 bits
      {.reply = "213 2024030112000", .seconds = -1},               // 13 digits
      {.reply = "213 202403011200001", .seconds = -1},             // 15 digits
      {.reply = "213 20241301120000", .seconds = -1},              // month 13
      {.reply = "550 No such file", .seconds = -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseMdtmReply(c.reply), c.seconds) << c.reply;
    if (c.seconds >= 0) {
      // Formatting the seconds must give the reply back. The 18 characters are "213 " and 14
      // digits, which cuts off a fraction such as ".123" that the parser dropped. Rejected replies
      // have no time to format.
      EXPECT_EQ("213 " + FormatFtpTime(c.seconds), std::string(c.reply).substr(0, 18)) << c.reply;
    }
  }
}

}  // namespace
