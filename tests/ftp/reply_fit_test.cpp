// Which replies a command can get: what tells a reply that belongs to
// another command, or to none, from the one its command is owed.
#include "ftp/reply_fit.h"

#include <gtest/gtest.h>

namespace {

struct FitCase {
  const char* command;
  int code;
  bool fits;
};

TEST(ReplyFit, EachReplyFitsOnlyTheCommandsThatCanGetIt) {
  const FitCase cases[] = {
      // The pairings a shifted session makes.
      {.command = "CWD /www", .code = 250, .fits = true},
      {.command = "CWD /www", .code = 227, .fits = false},
      {.command = "CWD /missing", .code = 550, .fits = true},
      {.command = "PASV", .code = 227, .fits = true},
      {.command = "PASV", .code = 250, .fits = false},
      {.command = "PASV", .code = 229, .fits = false},
      {.command = "EPSV", .code = 229, .fits = true},
      {.command = "STOR a.bin", .code = 150, .fits = true},
      {.command = "STOR a.bin", .code = 226, .fits = true},
      {.command = "STOR a.bin", .code = 250, .fits = true},
      {.command = "STOR a.bin", .code = 213, .fits = false},
      {.command = "STOR a.bin", .code = 227, .fits = false},
      {.command = "SIZE a.bin", .code = 213, .fits = true},
      {.command = "SIZE a.bin", .code = 250, .fits = false},
      {.command = "MFMT 20261215120000 a.bin", .code = 213, .fits = true},
      {.command = "QUIT", .code = 227, .fits = false},
      {.command = "PWD", .code = 200, .fits = false},
      {.command = "REST 100", .code = 350, .fits = true},
      {.command = "NOOP", .code = 200, .fits = true},
      // A preliminary reply opens a transfer only.
      {.command = "CWD /www", .code = 150, .fits = false},
      // A refusal that names a file, or a transfer cut short, never
      // answers a command that names none.
      {.command = "PASV", .code = 550, .fits = false},
      {.command = "PASV", .code = 426, .fits = false},
      {.command = "STOR a.bin", .code = 426, .fits = true},
      {.command = "STOR a.bin", .code = 552, .fits = true},
      // Refusals of the command itself answer any.
      {.command = "PASV", .code = 502, .fits = true},
      {.command = "PASV", .code = 425, .fits = true},
      {.command = "MFMT 20261215120000 a.bin", .code = 500, .fits = true},
      {.command = "CWD /www", .code = 421, .fits = true},
      // The verb is read without regard to case.
      {.command = "cwd /www", .code = 227, .fits = false},
      // A command the table does not know may get anything; nothing is
      // not a reply at all.
      {.command = "SITE CHMOD 644 a.bin", .code = 200, .fits = true},
      {.command = "SITE CHMOD 644 a.bin", .code = 99, .fits = false},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " <- " + std::to_string(c.code));
    EXPECT_EQ(ReplyCanAnswer(CommandVerb(c.command), c.code), c.fits);
  }
}

}  // namespace
