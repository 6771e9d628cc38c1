/*
 * Drives ReadPasswordLine over a real pipe and checks three things for each input: the result, the
 * password taken, and the bytes still in the pipe afterwards. Feed does the plumbing and the table
 * in the test supplies inputs around a field limit of eight bytes. The unread rest matters because
 * whatever reads the same descriptor next must find what follows the line.
 */
#include "app/password_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

constexpr size_t kMax = 8;

// Feeds `input` through a pipe: what was read, and what was left unread.
struct Outcome {
  PasswordRead result;
  std::string password;
  std::string left;
};

Outcome Feed(const std::string& input) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // One thread writes everything before anything is read, so an input must fit the pipe's buffer
  // or this call would block; the longest here is 81 bytes.
  EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  Outcome outcome;
  outcome.result = ReadPasswordLine(fds[0], kMax, outcome.password);
  // The write end is closed by now, so this loop ends at end of file and collects exactly what
  // ReadPasswordLine did not consume.
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) outcome.left.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  return outcome;
}

TEST(PasswordLine, TakesOneLineNoLongerThanTheFieldAndNothingAfterIt) {
  const std::string longest(kMax, 'p');
  // The limit counts password bytes, not the line end: eight bytes plus CRLF, ten in all, still
  // pass. Nine bytes plus LF are also ten, so that line is consumed whole yet refused, and the
  // password stays empty.
  const struct {
    const char* name;
    std::string input;
    PasswordRead result;
    std::string password;
    std::string left;
  } cases[] = {
      {.name = "LF", .input = "secret\nnext", .result = PasswordRead::kOk, .password = "secret", .left = "next"},
      {.name = "CRLF", .input = "secret\r\nnext", .result = PasswordRead::kOk, .password = "secret", .left = "next"},
      {.name = "no line end", .input = "secret", .result = PasswordRead::kOk, .password = "secret", .left = ""},
      {.name = "an empty line is an empty password", .input = "\nnext", .result = PasswordRead::kOk, .password = "",
       .left = "next"},
      {.name = "nothing at all", .input = "", .result = PasswordRead::kNothing, .password = "", .left = ""},
      {.name = "the longest with CRLF", .input = longest + "\r\nnext", .result = PasswordRead::kOk, .password = longest,
       .left = "next"},
      {.name = "the longest without a line end", .input = longest, .result = PasswordRead::kOk, .password = longest,
       .left = ""},
      {.name = "one byte too long", .input = longest + "p\n", .result = PasswordRead::kTooLong, .password = "",
       .left = ""},
      // Reading stops at the field's size and a line end's two bytes.
      {.name = "far too long", .input = std::string(10 * kMax, 'p') + "\n", .result = PasswordRead::kTooLong,
       .password = "", .left = std::string(10 * kMax - kMax - 2, 'p') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Feed(c.input);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.password, c.password);
    EXPECT_EQ(outcome.left, c.left);
  }
}

}  // namespace
