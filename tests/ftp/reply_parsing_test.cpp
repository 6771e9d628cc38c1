// Reply-line reading: codes, continuation, numbers, quoted names, and the
// in-place line splitting of the control connection's receive buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/receive_buffer.h"
#include "ftp/reply_parsing.h"

namespace {

struct LineCase {
  const char* line;
  bool is_reply;
  int32_t code;
  bool final_line;
};

TEST(ReplyLine, ClassifiesCodeAndContinuation) {
  const LineCase cases[] = {
      {"220 Welcome", true, 220, true},
      {"220-first of several", true, 220, false},
      {"257", true, 257, true},             // digits alone end a reply
      {"230abc", true, 230, true},          // a letter right after the digits too
      {"2", true, 2, true},                 // any number of digits
      {"12345-x", true, 12345, false},
      {" 230 indented", false, 0, false},  // text inside a multi-line reply
      {"", false, 0, false},
      {"hello 230", false, 0, false},
  };
  for (const LineCase& c : cases) {
    const TReplyLine r = ClassifyReplyLine(c.line);
    EXPECT_EQ(r.IsReply, c.is_reply) << c.line;
    EXPECT_EQ(r.Code, c.code) << c.line;
    EXPECT_EQ(r.IsFinal(), c.final_line) << c.line;
  }
}

TEST(ReplyLine, EndlessDigitsWrapInsteadOfOverflowing) {
  // Run under UBSan in the sanitized build: no signed overflow may happen.
  const TReplyLine r = ClassifyReplyLine(std::string(400, '9') + " x");
  EXPECT_TRUE(r.IsFinal());
  int32_t n = 0;
  ParseNumber(("-" + std::string(400, '9')).c_str(), n);
}

TEST(ParseNumber, ReadsSignedDecimalAfterBlanks) {
  struct Case {
    const char* text;
    int32_t value;
    const char* rest;
  } cases[] = {
      {"213 4096", 213, " 4096"}, {" \t\r\n-12x", -12, "x"}, {"+5", 5, ""},
      {"abc", 0, "abc"},          {"", 0, ""},               {"- 3", 0, " 3"},
  };
  for (const Case& c : cases) {
    int32_t n = 99;
    const char* after = ParseNumber(c.text, n);
    EXPECT_EQ(n, c.value) << c.text;
    EXPECT_STREQ(after, c.rest) << c.text;
  }
  int32_t n = 99;
  EXPECT_EQ(ParseNumber(nullptr, n), nullptr);
  EXPECT_EQ(n, 0);
}

TEST(ParseNumber, ChainsFromCodeToSize) {
  int32_t code = 0, size = 0;
  ParseNumber(ParseNumber("213 1234", code), size);
  EXPECT_EQ(code, 213);
  EXPECT_EQ(size, 1234);
}

TEST(ParseQuoted, TakesTheQuotedNameWithDoubledQuotes) {
  struct Case {
    const char* text;
    const char* name;
    const char* rest;
  } cases[] = {
      {" \"/pub\" is current", "/pub", " is current"},
      {" \"/a \"\"b\"\" c\" created", "/a \"b\" c", " created"},
      {"\"\"\"\"", "\"", ""},                      // a name that is one quote
      {" \"/unterminated", "/unterminated", ""},   // the end of the text ends it
      {" Directory changed", "", "Directory changed"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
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
    const int n = std::min<int>(static_cast<int>(chunk.size()), buffer.FreeLength());
    std::copy_n(chunk.data(), n, buffer.FreeSpace());
    buffer.Commit(n);
    std::string line;
    while (buffer.TakeLine(accept_lf, line)) lines.push_back(line);
  }
  return lines;
}

TEST(ReceiveBuffer, SplitsLinesAcrossReads) {
  struct Case {
    const char* name;
    bool accept_lf;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    int left;
  } cases[] = {
      {"two lines in one read", true, {"220-a\r\n220 b\r\n"}, {"220-a", "220 b"}, 0},
      {"line split over reads", true, {"22", "0 wel", "come\r", "\n"}, {"220 welcome"}, 0},
      {"lone LF accepted", true, {"220 x\n"}, {"220 x"}, 0},
      {"lone LF not a line end", false, {"220 x\n"}, {}, 6},
      {"LF inside a CRLF line", false, {"220 a\nb\r\n"}, {"220 a\nb"}, 0},
      {"trailing CRs dropped", true, {"220 x\r\r\n"}, {"220 x"}, 0},
      {"empty lines", true, {"\n\r\n230 ok\n"}, {"", "", "230 ok"}, 0},
      {"rest kept", true, {"230 ok\n331 par"}, {"230 ok"}, 7},
      {"NUL hides the line end", true, {std::string("220 a\0b\n", 8)}, {}, 8},
  };
  for (const Case& c : cases) {
    TReceiveBuffer buffer;
    EXPECT_EQ(Split(buffer, c.accept_lf, c.chunks), c.lines) << c.name;
    EXPECT_EQ(buffer.Length(), c.left) << c.name;
  }
}

TEST(ReceiveBuffer, HoldsAtMost4095BytesAndThenOffersNoRoom) {
  TReceiveBuffer buffer;
  EXPECT_EQ(buffer.FreeLength(), 4095);
  EXPECT_TRUE(Split(buffer, true, {std::string(5000, 'x')}).empty());
  EXPECT_EQ(buffer.Length(), 4095);
  EXPECT_EQ(buffer.FreeLength(), 0);
  buffer.Commit(10);  // clamped: nothing beyond the block
  EXPECT_EQ(buffer.Length(), 4095);
}

TEST(ReceiveBuffer, ALineOfExactly4094BytesPlusLineEndFits) {
  TReceiveBuffer buffer;
  const std::string line = "2" + std::string(4093, 'y');
  EXPECT_EQ(Split(buffer, true, {line + "\n"}), std::vector<std::string>{line});
  EXPECT_EQ(buffer.Length(), 0);
  EXPECT_EQ(buffer.FreeLength(), 4095);
}

}  // namespace
