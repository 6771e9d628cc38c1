// Active mode that cannot make its data connection: the store is repeated
// once in passive mode within the same request, and the rest of the session
// stays passive. The scripted server plays the three ways it shows: PORT
// refused, the store answered 425 before any connection, and a server that
// says nothing while its connect back hangs (as vsftpd does when a router
// swallows it).
#include <gtest/gtest.h>

#include "tests/ftp/fake_session.h"
#include "tests/support/temp_dir.h"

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

TEST(PassiveFallback, StoreIsRepeatedPassivelyAndTheSessionStaysPassive) {
  struct Case {
    const char* name;
    const char* port_reply;
    FakeFtpServer::Reply first_stor;
    const char* why;
  };
  const Case cases[] = {
      {"PORT refused", "500 Illegal PORT command\r\n", {.bytes = "150 unused\r\n"},
       "500 Illegal PORT command"},
      {"425 before any data connection", "200 PORT ok\r\n", {.bytes = "425 Can't open data connection\r\n"},
       "425 Can't open data connection"},
      // The reply to the store comes only after the client gave up waiting;
      // it must not pass for the answer to PASV.
      {"no connection within the accept limit", "200 PORT ok\r\n",
       {.bytes = "425 Failed to establish connection\r\n", .splits = {1}, .delay_ms = 1500},
       "no data connection within 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtpServer server;
    server.Expect("PORT *", c.port_reply);
    if (std::string(c.port_reply).rfind("200", 0) == 0) server.Expect("STOR a.txt", c.first_stor);
    FakeSession s{server};
    s.client.SetActiveAcceptTimeout(1);
    TempDir dir;
    dir.Write("a.txt", "first file");
    dir.Write("b.txt", "second file");
    ASSERT_TRUE(s.Open());

    s.client.SetLocalFileName(dir.File("a.txt"));
    s.client.SetHostFileName("a.txt");
    ASSERT_TRUE(s.Run(&TCustomFtpCli::PutAsync, 10000));
    EXPECT_EQ(s.probe.OnlyDone().error, 0) << s.client.ErrorMessage();
    EXPECT_EQ(s.probe.OnlyDone().request, ftpPutAsync);
    EXPECT_EQ(FallbackLine(s.probe), std::string("! Active mode failed (") + c.why + "), passive mode from now on");
    EXPECT_TRUE(s.client.PassiveInUse());
    EXPECT_FALSE(s.client.Passive()) << "the caller's choice stays";

    s.client.SetLocalFileName(dir.File("b.txt"));
    s.client.SetHostFileName("b.txt");
    ASSERT_TRUE(s.Run(&TCustomFtpCli::PutAsync));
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
  };
  const Case cases[] = {
      {"425 before any data connection", {.bytes = "425 Can't open data connection\r\n"},
       {.bytes = "502 Command not implemented\r\n"}, 425, "425 Can't open data connection"},
      // The store's own final reply comes only after the refusal: the
      // refusal must not pass for it, nor it for the refusal.
      {"no connection within the accept limit", {.bytes = "150 Go\r\n"},
       {.bytes = "502 Command not implemented\r\n425 Failed to establish connection\r\n", .splits = {29},
        .delay_ms = 300},
       426, "426 Active mode failed: no data connection within 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtpServer server;
    server.Expect("PORT *", "200 PORT ok\r\n");
    server.Expect("STOR a.txt", c.first_stor);
    server.Expect("PASV", c.pasv);
    server.Expect("PORT *", "200 PORT ok\r\n");
    server.Expect("STOR b.txt", {.bytes = "150 Go\r\n", .transfer = FakeFtpServer::Transfer{}});
    FakeSession s{server};
    s.client.SetActiveAcceptTimeout(1);
    TempDir dir;
    dir.Write("a.txt", "first file");
    dir.Write("b.txt", "second file");
    ASSERT_TRUE(s.Open());

    s.client.SetLocalFileName(dir.File("a.txt"));
    s.client.SetHostFileName("a.txt");
    ASSERT_TRUE(s.Run(&TCustomFtpCli::PutAsync, 4000));
    EXPECT_EQ(s.probe.OnlyDone().error, c.error);
    EXPECT_EQ(s.client.ErrorMessage(), c.message);
    EXPECT_FALSE(s.client.PassiveInUse());

    s.client.SetLocalFileName(dir.File("b.txt"));
    s.client.SetHostFileName("b.txt");
    ASSERT_TRUE(s.Run(&TCustomFtpCli::PutAsync, 4000));
    EXPECT_EQ(s.probe.OnlyDone().error, 0) << s.client.ErrorMessage();
    EXPECT_EQ(server.ReceivedData(), "second file");
    EXPECT_EQ(server.MaskedTranscript(), (Lines{"PORT *", "STOR a.txt", "PASV", "PORT *", "STOR b.txt"}));
    EXPECT_TRUE(server.Problems().empty());
  }
}

}  // namespace
