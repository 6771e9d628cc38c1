// How the batch run reads what a server says: which failures pass, and
// which extras its FEAT reply offers.
#include <gtest/gtest.h>

#include "app/retry_policy.h"
#include "app/server_features.h"

namespace {

TEST(RetryPolicy, TransientFailuresAreTriedAgainAndRefusalsAreNot) {
  struct Case {
    int code;
    bool lost;
    bool reached;
    bool transient;
  };
  const Case cases[] = {
      {421, true, true, true},      {425, false, true, true},    {426, false, true, true},
      {450, false, true, true},     {451, false, true, true},    {530, true, false, false},
      {550, false, true, false},    {553, false, true, false},   {500, false, true, true},     {501, false, true, false},    {552, true, true, true},
      {10054, true, true, true},
      {10060, true, false, true},   {10061, true, false, false},  // a wrong port is not worth a minute
      {10061, true, true, true},    // a server restarting is
      {11001, true, true, false},   {0, true, true, true},       {0, false, true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsTransientFailure(c.code, c.lost, c.reached), c.transient) << c.code << " lost " << c.lost;
}

TEST(RetryPolicy, PausesDoubleUpToAMinute) {
  EXPECT_EQ(RetryPause(1).count(), 1000);
  EXPECT_EQ(RetryPause(2).count(), 2000);
  EXPECT_EQ(RetryPause(3).count(), 4000);
  EXPECT_EQ(RetryPause(10).count(), 60000);
}

TEST(ServerFeatures, PicksTheBestHashWeCanComputeAndRestStream) {
  struct Case {
    std::vector<std::string> lines;
    bool rest;
    std::string command, digest;
  };
  const Case cases[] = {
      {{"211-Features:", " MDTM", " REST STREAM", " SIZE", "211 End"}, true, "", ""},
      {{"211-Features:", " XMD5", " XSHA256", " XSHA1", "211 End"}, false, "XSHA256", "SHA256"},
      {{"211-Features:", " HASH SHA-1;SHA-256*;MD5", " XMD5", "211 End"}, false, "HASH", "SHA256"},
      // A selected algorithm we cannot compute leaves the next choice.
      {{"211-Features:", " HASH CRC32*;SHA-1", " XMD5", "211 End"}, false, "XMD5", "MD5"},
      {{"211-Features:", " rest stream", " hash md5*", "211 End"}, true, "HASH", "MD5"},
  };
  for (const Case& c : cases) {
    const ServerFeatures features = ParseFeatures(c.lines);
    EXPECT_EQ(features.rest_stream, c.rest) << c.lines[1];
    EXPECT_EQ(features.hash_command, c.command) << c.lines[1];
    EXPECT_EQ(features.digest, c.digest) << c.lines[1];
  }
}

TEST(ServerFeatures, FindsTheDigestInTheRepliesServersGive) {
  const std::string hex = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  EXPECT_EQ(DigestInReply("213 SHA-256 0-3 " + hex + " test.txt"), hex);
  EXPECT_EQ(DigestInReply("250 9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"), hex);
  EXPECT_EQ(DigestInReply("213 2023"), "");
  EXPECT_EQ(DigestInReply("550 No such file"), "");
}

}  // namespace
