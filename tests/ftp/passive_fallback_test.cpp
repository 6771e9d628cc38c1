// Active mode that cannot make its data connection: the store is repeated
// once in passive mode within the same request, and the rest of the session
// stays passive. The scripted server plays the three ways it shows: PORT
// refused, the store answered 425 before any connection, and a server that
// says nothing while its connect back hangs (as vsftpd does when a router
// swallows it).
#include <gtest/gtest.h>

#include "tests/ftp/fake_session.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clock.h"

namespace {

using Lines = std::vector<std::string>;

// The one display line that tells of the fallback, and why it came.
std::string FallbackLine(const ClientProbe& probe) {
  std::string found;
  for (const std::string& line : probe.display) {
    if (line.find("passive mode from now on") == std::string::npos) continue;
    if (!found.empty()) return "more than one: " + found + " / " + line;
    found = line;
  }
  return found;
}

// A client of the scripted server whose active mode gives up after 1 s, and
// two local files for it to store.
struct TwoFiles {
  explicit TwoFiles(FakeFtpServer& server) : s{server} {
    s.client.SetActiveAcceptTimeout(1);
    dir.Write("a.txt", "first file");
    dir.Write("b.txt", "second file");
  }
  // For a server whose connection to a.txt's active store never comes: the
  // clock jumps the accept limit until the client has turned to passive mode.
  void LetTheAcceptLimitPass() {
    clock.AdvanceWhile([this] { return s.server.Saw("STOR a.txt") && !s.server.Saw("PASV"); }, 1000);
  }
  testing::AssertionResult Put(const std::string& name, int timeout_ms = 5000) {
    s.client.SetLocalFileName(dir.File(name));
    s.client.SetHostFileName(name);
    return s.Run(&TCustomFtpCli::PutAsync, timeout_ms);
  }
  TestClock clock;
  FakeSession s;
  TempDir dir;
};

TEST(PassiveFallback, StoreIsRepeatedPassivelyAndTheSessionStaysPassive) {
  struct Case {
    const char* name;
    const char* port_reply;
    FakeFtpServer::Reply first_stor;
    const char* why;
    bool accept_limit_passes = false;  // the server never connects in time
  };
  const Case cases[] = {
      {.name = "PORT refused", .port_reply = "500 Illegal PORT command\r\n", .first_stor = {.bytes = "150 unused\r\n"},
       .why = "500 Illegal PORT command"},
      {.name = "425 before any data connection", .port_reply = "200 PORT ok\r\n",
       .first_stor = {.bytes = "425 Can't open data connection\r\n"}, .why = "425 Can't open data connection"},
      // The reply to the store comes only after the client gave up waiting;
      // it must not pass for the answer to PASV.
      {.name = "no connection within the accept limit", .port_reply = "200 PORT ok\r\n",
       .first_stor = {.bytes = "425 Failed to establish connection\r\n", .splits = {1}, .delay_ms = 300},
       .why = "no data connection within 1 s", .accept_limit_passes = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtpServer server;
    server.Expect("PORT *", c.port_reply);
    if (std::string(c.port_reply).rfind("200", 0) == 0) server.Expect("STOR a.txt", c.first_stor);
    TwoFiles t{server};
    FakeSession& s = t.s;
    ASSERT_TRUE(s.Open());
    if (c.accept_limit_passes) t.LetTheAcceptLimitPass();

    ASSERT_TRUE(t.Put("a.txt", 10000));
    EXPECT_EQ(s.probe.OnlyDone().error, 0) << s.client.ErrorMessage();
    EXPECT_EQ(s.probe.OnlyDone().request, ftpPutAsync);
    EXPECT_EQ(FallbackLine(s.probe), std::string("! Active mode failed (") + c.why + "), passive mode from now on");
    EXPECT_TRUE(s.client.PassiveInUse());
    EXPECT_FALSE(s.client.Passive()) << "the caller's choice stays";

    ASSERT_TRUE(t.Put("b.txt"));
    EXPECT_EQ(s.probe.OnlyDone().error, 0) << s.client.ErrorMessage();
    EXPECT_EQ(server.ReceivedData(), "first filesecond file");
    Lines transcript = server.MaskedTranscript();
    Lines tail(transcript.end() - 4, transcript.end());
    EXPECT_EQ(tail, (Lines{"PASV", "STOR a.txt", "PASV", "STOR b.txt"}));
    EXPECT_EQ(transcript.front(), "PORT *");
    EXPECT_TRUE(server.Problems().empty());

    // A new session tries active mode first again.
    ASSERT_TRUE(s.Run(&TCustomFtpCli::QuitAsync));
    ASSERT_TRUE(s.Open());
    EXPECT_FALSE(s.client.PassiveInUse());
  }
}

// A server that refuses passive mode too: the transfer fails at once, for
// the reason active mode failed, and the next file is sent actively again.
TEST(PassiveFallback, PassiveRefusedTooFailsWithTheFirstReasonAndActiveModeReturns) {
  struct Case {
    const char* name;
    FakeFtpServer::Reply first_stor;
    FakeFtpServer::Reply pasv;
    uint16_t error;
    const char* message;
    bool accept_limit_passes = false;  // the server never connects in time
  };
  const Case cases[] = {
      {.name = "425 before any data connection", .first_stor = {.bytes = "425 Can't open data connection\r\n"},
       .pasv = {.bytes = "502 Command not implemented\r\n"}, .error = 425, .message = "425 Can't open data connection"},
      // The store's own final reply comes only after the refusal: the
      // refusal must not pass for it, nor it for the refusal.
      {.name = "no connection within the accept limit", .first_stor = {.bytes = "150 Go\r\n"},
       .pasv = {.bytes = "502 Command not implemented\r\n425 Failed to establish connection\r\n", .splits = {29},
                .delay_ms = 300},
       .error = 426, .message = "426 Active mode failed: no data connection within 1 s", .accept_limit_passes = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtpServer server;
    server.Expect("PORT *", "200 PORT ok\r\n");
    server.Expect("STOR a.txt", c.first_stor);
    server.Expect("PASV", c.pasv);
    server.Expect("PORT *", "200 PORT ok\r\n");
    server.Expect("STOR b.txt", {.bytes = "150 Go\r\n", .transfer = FakeFtpServer::Transfer{}});
    TwoFiles t{server};
    FakeSession& s = t.s;
    ASSERT_TRUE(s.Open());
    if (c.accept_limit_passes) t.LetTheAcceptLimitPass();

    ASSERT_TRUE(t.Put("a.txt", 4000));
    EXPECT_EQ(s.probe.OnlyDone().error, c.error);
    EXPECT_EQ(s.client.ErrorMessage(), c.message);
    EXPECT_FALSE(s.client.PassiveInUse());

    ASSERT_TRUE(t.Put("b.txt", 4000));
    EXPECT_EQ(s.probe.OnlyDone().error, 0) << s.client.ErrorMessage();
    EXPECT_EQ(server.ReceivedData(), "second file");
    EXPECT_EQ(server.MaskedTranscript(), (Lines{"PORT *", "STOR a.txt", "PASV", "PORT *", "STOR b.txt"}));
    EXPECT_TRUE(server.Problems().empty());
  }
}

}  // namespace
