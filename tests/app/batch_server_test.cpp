// How the batch run reads what a server says: which failures pass, and
// which extras its FEAT reply offers.
#include <gtest/gtest.h>

#include "app/retry_policy.h"
#include "model/ftp_features.h"
#include "model/ftp_session.h"
#include "model/sftp_session.h"
#include "sftp/sftp_errors.h"

namespace {

// The code alone does not decide. 10061 is final while the server was never reached, yet passes
// once it was; code 0 follows the lost connection alone; 530 and 11001 stay final although the
// connection is gone.
TEST(RetryPolicy, TransientFailuresAreTriedAgainAndRefusalsAreNot) {
  struct Case {
    int code;
    bool lost;
    bool reached;
    bool transient;
  };
  const Case cases[] = {
      {.code = 421, .lost = true, .reached = true, .transient = true},
      {.code = 425, .lost = false, .reached = true, .transient = true},
      {.code = 426, .lost = false, .reached = true, .transient = true},
      {.code = 450, .lost = false, .reached = true, .transient = true},
      {.code = 451, .lost = false, .reached = true, .transient = true},
      {.code = 530, .lost = true, .reached = false, .transient = false},
      {.code = 550, .lost = false, .reached = true, .transient = false},
      {.code = 553, .lost = false, .reached = true, .transient = false},
      {.code = 500, .lost = false, .reached = true, .transient = true},
      {.code = 501, .lost = false, .reached = true, .transient = false},
      {.code = 552, .lost = true, .reached = true, .transient = true},
      {.code = 10054, .lost = true, .reached = true, .transient = true},
      {.code = 10060, .lost = true, .reached = false, .transient = true},
      {.code = 10061, .lost = true, .reached = false, .transient = false},  // a wrong port is not worth a minute
      {.code = 10061, .lost = true, .reached = true, .transient = true},    // a server restarting is
      {.code = 11001, .lost = true, .reached = true, .transient = false},
      {.code = 0, .lost = true, .reached = true, .transient = true},
      {.code = 0, .lost = false, .reached = true, .transient = false},
  };
  // One flag feeds both arguments, negated for the outcome and plain for the policy, so a row
  // cannot describe a session that is kept and lost at once.
  for (const Case& c : cases)
    EXPECT_EQ(IsTransientFailure(FtpOutcome(c.code, !c.lost), c.lost, c.reached), c.transient)
        << c.code << " lost " << c.lost;
}

// The same rules judge an SFTP session's results: the server's statuses
// keep the session and are refusals; the connection's end passes.
TEST(RetryPolicy, SftpResultsAreJudgedAsFtpOnes) {
  struct Case {
    int error;
    bool lost;
    bool transient;
  };
  // 10054 and 11001 get the verdicts they have in the FTP table, so socket errors are judged alike
  // under both protocols. A refused login or host key ends the connection too, but trying again
  // would not change the answer.
  const Case cases[] = {
      {.error = sftp_error::kNoSuchFile, .lost = false, .transient = false},
      {.error = sftp_error::kPermissionDenied, .lost = false, .transient = false},
      {.error = sftp_error::kFailure, .lost = false, .transient = false},
      {.error = sftp_error::kAuthenticationFailed, .lost = true, .transient = false},
      {.error = sftp_error::kHostKeyRejected, .lost = true, .transient = false},
      {.error = sftp_error::kTimedOut, .lost = true, .transient = true},
      {.error = sftp_error::kConnectionClosed, .lost = true, .transient = true},
      {.error = 10054, .lost = true, .transient = true},
      {.error = 11001, .lost = true, .transient = false},
      {.error = -7, .lost = true, .transient = true},  // the SSH layer failed to send
  };
  // Reached is true for all rows here; the cases that hang on it are in the FTP table only.
  for (const Case& c : cases)
    EXPECT_EQ(IsTransientFailure(SftpOutcome(c.error), c.lost, true), c.transient) << c.error;
}

// The argument is the number of the retry, from 1, and the pause is in milliseconds. Doubling from
// 1000 would give 512000 for the tenth, which the limit cuts to 60000.
TEST(RetryPolicy, PausesDoubleUpToAMinute) {
  EXPECT_EQ(RetryPause(1).count(), 1000);
  EXPECT_EQ(RetryPause(2).count(), 2000);
  EXPECT_EQ(RetryPause(3).count(), 4000);
  EXPECT_EQ(RetryPause(10).count(), 60000);
}

// A HASH algorithm the server marks with '*' as selected comes first, if it can be computed here;
// otherwise the X commands are chosen by strength, not by their place in the reply. So XSHA256
// wins though XMD5 is listed before it, and with CRC32 selected XMD5 is taken even though HASH
// also lists SHA-1. Names match in either case.
TEST(ServerFeatures, PicksTheBestHashWeCanComputeAndRestStream) {
  struct Case {
    std::vector<std::string> lines;
    bool rest;
    std::string command, digest;
  };
  const Case cases[] = {
      {.lines = {"211-Features:", " MDTM", " REST STREAM", " SIZE", "211 End"}, .rest = true, .command = "",
       .digest = ""},
      {.lines = {"211-Features:", " XMD5", " XSHA256", " XSHA1", "211 End"}, .rest = false, .command = "XSHA256",
       .digest = "SHA256"},
      {.lines = {"211-Features:", " HASH SHA-1;SHA-256*;MD5", " XMD5", "211 End"}, .rest = false, .command = "HASH",
       .digest = "SHA256"},
      // A selected algorithm we cannot compute leaves the next choice.
      {.lines = {"211-Features:", " HASH CRC32*;SHA-1", " XMD5", "211 End"}, .rest = false, .command = "XMD5",
       .digest = "MD5"},
      {.lines = {"211-Features:", " rest stream", " hash md5*", "211 End"}, .rest = true, .command = "HASH",
       .digest = "MD5"},
  };
  for (const Case& c : cases) {
    const ServerFeatures features = ParseFeatures(c.lines);
    // The second line names the failing row, since the first is the same in all of them.
    EXPECT_EQ(features.rest_stream, c.rest) << c.lines[1];
    EXPECT_EQ(features.hash_command, c.command) << c.lines[1];
    EXPECT_EQ(features.digest, c.digest) << c.lines[1];
  }
}

// The digest is known by its shape, a long run of hex digits, wherever it stands in the reply. The
// "2023" of a 213 reply is made of hex digits too but is far too short, so the result is empty, as
// for an error reply.
TEST(ServerFeatures, FindsTheDigestInTheRepliesServersGive) {
  const std::string hex = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  EXPECT_EQ(DigestInReply("213 SHA-256 0-3 " + hex + " test.txt"), hex);
  // Upper case comes back as lower case, so the result can be compared as plain text with a digest
  // computed here.
  EXPECT_EQ(DigestInReply("250 9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"), hex);
  EXPECT_EQ(DigestInReply("213 2023"), "");
  EXPECT_EQ(DigestInReply("550 No such file"), "");
}

}  // namespace
