// Several commands sent at once: all leave before the first reply is read,
// each reply is paired with its own command by position, and only a lost
// connection fails the request.
#include <gtest/gtest.h>

#include "tests/ftp/fake_session.h"

namespace {

using Lines = std::vector<std::string>;

// The test's own hook on the client's replies: how many commands the server
// had received when the first reply line came.
size_t CommandsSeenAtFirstReply(FakeSession& s) {
  size_t seen = 0;
  s.probe.done.clear();
  s.probe.display.clear();
  s.client.OnResponse = [&](TCustomFtpCli*) {
    if (seen == 0) seen = s.server.Transcript().size();
  };
  s.client.CommandsAsync({"SIZE a", "MDTM b", "SIZE c"});
  EXPECT_TRUE(s.probe.WaitForDone(1));
  s.client.OnResponse = nullptr;
  return seen;
}

TEST(CommandsAtOnce, RepliesPairWithTheirCommandsInOrder) {
  FakeFtpServer server;
  // The first reply comes late, so a client that waited for it would not
  // have sent the others yet.
  server.OnLine("SIZE a", {.bytes = "150 counting\r\n213 5\r\n", .splits = {14}, .delay_ms = 100});
  server.OnLine("MDTM b", {"213-Modified\r\n 20261215\r\n213 20261215120000\r\n"});
  server.OnLine("SIZE c", {"550 No such file\r\n"});
  server.On("PWD", "257 \"/x\"\r\n");
  FakeSession s(server);
  ASSERT_TRUE(s.Open());

  EXPECT_EQ(CommandsSeenAtFirstReply(s), 3u);
  EXPECT_EQ(s.probe.OnlyDone().request, ftpCommandsAsync);
  EXPECT_EQ(s.probe.OnlyDone().error, 0);
  EXPECT_EQ(s.client.CommandReplies(), (Lines{"213 5", "213 20261215120000", "550 No such file"}));
  EXPECT_EQ(server.Transcript(), (Lines{"SIZE a", "MDTM b", "SIZE c"}));
  EXPECT_EQ(s.probe.Shown("> "), (Lines{"SIZE a", "MDTM b", "SIZE c"}));

  // The next command's reply is its own, not one left over from the burst.
  ASSERT_TRUE(s.Run(&TCustomFtpCli::PwdAsync));
  EXPECT_EQ(s.probe.OnlyDone().error, 0);
  EXPECT_EQ(s.client.ReplyDirectory(), "/x");
}

TEST(CommandsAtOnce, ConnectionLostBeforeTheLastReplyFailsTheRequest) {
  FakeFtpServer server;
  server.OnLine("MDTM b", {.bytes = "421 Going away\r\n", .after = FakeFtpServer::After::Close});
  server.OnLine("SIZE a", {"213 5\r\n"});
  FakeSession s(server);
  ASSERT_TRUE(s.Open());
  CommandsSeenAtFirstReply(s);
  EXPECT_NE(s.probe.OnlyDone().error, 0);
  EXPECT_FALSE(s.client.Connected());
  EXPECT_EQ(s.client.CommandReplies(), (Lines{"213 5", "421 Going away"}));
}

TEST(CommandsAtOnce, RefusedWithoutSendingAnything) {
  const struct {
    const char* name;
    std::vector<std::string> commands;
  } cases[] = {{.name = "none", .commands = {}},
               {.name = "line end in one", .commands = {"SIZE a", "SIZE b\r\nDELE c"}}};
  for (const auto& k : cases) {
    FakeFtpServer server;
    FakeSession s(server);
    ASSERT_TRUE(s.Open()) << k.name;
    s.probe.done.clear();
    s.client.CommandsAsync(k.commands);
    EXPECT_EQ(s.probe.errors.size(), 1u) << k.name;
    EXPECT_FALSE(s.probe.WaitForDone(1, 200)) << k.name;
    EXPECT_TRUE(server.Transcript().empty()) << k.name;
    EXPECT_TRUE(s.client.Connected()) << k.name;
  }
}

}  // namespace
