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
  EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  Outcome outcome;
  outcome.result = ReadPasswordLine(fds[0], kMax, outcome.password);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) outcome.left.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  return outcome;
}

TEST(PasswordLine, TakesOneLineNoLongerThanTheFieldAndNothingAfterIt) {
  const std::string longest(kMax, 'p');
  const struct {
    const char* name;
    std::string input;
    PasswordRead result;
    std::string password;
    std::string left;
  } cases[] = {
      {"LF", "secret\nnext", PasswordRead::kOk, "secret", "next"},
      {"CRLF", "secret\r\nnext", PasswordRead::kOk, "secret", "next"},
      {"no line end", "secret", PasswordRead::kOk, "secret", ""},
      {"an empty line is an empty password", "\nnext", PasswordRead::kOk, "", "next"},
      {"nothing at all", "", PasswordRead::kNothing, "", ""},
      {"the longest with CRLF", longest + "\r\nnext", PasswordRead::kOk, longest, "next"},
      {"the longest without a line end", longest, PasswordRead::kOk, longest, ""},
      {"one byte too long", longest + "p\n", PasswordRead::kTooLong, "", ""},
      // Reading stops at the field's size and a line end's two bytes.
      {"far too long", std::string(10 * kMax, 'p') + "\n", PasswordRead::kTooLong, "",
       std::string(10 * kMax - kMax - 2, 'p') + "\n"},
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
