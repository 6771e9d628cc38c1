// Pipelined stores against a scripted server: what goes out before which
// reply, the passive reply kept for the next store or owed when another
// request comes, and each way a server can trip over it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/ftp/fake_session.h"
#include "tests/support/temp_dir.h"

namespace {

using Reply = FakeFtpServer::Reply;
using Transfer = FakeFtpServer::Transfer;
using Lines = std::vector<std::string>;

// A logged-in passive session with pipelining on, storing small files.
struct Pipelined {
  Pipelined() {
    s.client.SetPassive(true);
    s.client.SetPipelining(true);
  }

  testing::AssertionResult Open() { return s.Open(); }

  // Stores `bytes` as `name`; `follows`: another store comes next.
  testing::AssertionResult Put(const std::string& name, const std::string& bytes, bool follows) {
    dir.Write(name, bytes);
    s.client.SetLocalFileName(dir.File(name));
    s.client.SetHostFileName(name);
    s.client.SetStoreFollows(follows);
    return s.Run(&TCustomFtpCli::PutAsync);
  }

  uint16_t Error() const { return s.probe.done.empty() ? 0xFFFF : s.probe.done.back().error; }

  // Index of the first display line starting with `prefix`, or -1.
  long Shown(const std::string& prefix) const {
    const auto& d = s.probe.display;
    const auto it = std::find_if(d.begin(), d.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    return it == d.end() ? -1 : static_cast<long>(it - d.begin());
  }

  FakeFtpServer server;
  FakeSession s{server};
  TempDir dir;
};

// Index of the n-th (from 0) line starting with `prefix`, or -1.
long Position(const Lines& lines, const std::string& prefix, int n) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0 && n-- == 0) return static_cast<long>(i);
  return -1;
}

Reply DelayedPassiveReply() {
  return {.bytes = "227 Entering Passive Mode ({pasv})\r\n", .splits = {3}, .delay_ms = 300};
}

TEST(Pipelining, StoreSendsCommandAndDataWithoutWaitingAndTheNextPassiveAheadOfTheFinalReply) {
  Pipelined p;
  ASSERT_TRUE(p.Open());
  const std::string first(3000, 'a');
  ASSERT_TRUE(p.Put("a.bin", first, true));
  EXPECT_EQ(p.Error(), 0);
  // The next passive command went out before the store's 226.
  EXPECT_EQ(p.s.probe.Shown("> "), (Lines{"PASV", "STOR a.bin", "PASV"}));
  EXPECT_LT(Position(p.s.probe.display, "> PASV", 1), p.Shown("< 226"));
  EXPECT_EQ(p.server.ReceivedData(), first);

  const std::string second(5000, 'b');
  ASSERT_TRUE(p.Put("b.bin", second, false));
  EXPECT_EQ(p.Error(), 0);
  // The second store used the reply of the passive command sent ahead.
  EXPECT_EQ(p.server.Transcript(), (Lines{"PASV", "STOR a.bin", "PASV", "STOR b.bin"}));
  EXPECT_EQ(p.server.ReceivedData(), first + second);
  EXPECT_EQ(p.s.client.PipeliningSetbacks(), 0);
  EXPECT_THAT(p.server.Problems(), testing::IsEmpty());
}

TEST(Pipelining, DataGoesBeforeThePreliminaryReply) {
  Pipelined p;
  std::vector<std::string> order;
  p.s.client.OnProgress = [&](TCustomFtpCli*, int64_t count, bool&) {
    if (count == 3000) order.push_back("all sent");
  };
  p.s.client.OnDisplay = [&](TCustomFtpCli*, std::string& line) {
    if (line.rfind("< 150", 0) == 0) order.push_back("150");
  };
  p.server.On("STOR", {.bytes = "150 Go\r\n", .splits = {3}, .delay_ms = 300, .transfer = Transfer{}});
  ASSERT_TRUE(p.Open());
  ASSERT_TRUE(p.Put("a.bin", std::string(3000, 'a'), false));
  EXPECT_EQ(order, (Lines{"all sent", "150"}));
}

// The passive reply sent ahead has come before the next request starts, or
// is still on its way; the next request is a store that takes it, or a
// command whose own reply must not be mistaken for it.
struct AheadCase {
  const char* name;
  bool reply_delayed;
  bool next_is_store;
};

class PassiveAhead : public testing::TestWithParam<AheadCase> {};

TEST_P(PassiveAhead, ReplyGoesToItsOwnCommand) {
  const AheadCase& c = GetParam();
  Pipelined p;
  if (c.reply_delayed) p.server.On("PASV", DelayedPassiveReply());
  p.server.On("CWD", "550 No such directory\r\n");
  ASSERT_TRUE(p.Open());
  ASSERT_TRUE(p.Put("a.bin", "first", true));
  ASSERT_EQ(p.Error(), 0);
  if (c.next_is_store) {
    ASSERT_TRUE(p.Put("b.bin", "second", false));
    EXPECT_EQ(p.Error(), 0);
    EXPECT_EQ(p.server.ReceivedData(), "firstsecond");
    EXPECT_EQ(p.server.Transcript().back(), "STOR b.bin");
  } else {
    p.s.client.SetHostDirName("/nowhere");
    ASSERT_TRUE(p.s.Run(&TCustomFtpCli::CwdAsync));
    // The 227 answers the PASV, not the CWD.
    EXPECT_EQ(p.Error(), 550);
    EXPECT_EQ(p.s.client.LastResponse(), "550 No such directory");
    // And the session stays in step for the next store.
    ASSERT_TRUE(p.Put("b.bin", "second", false));
    EXPECT_EQ(p.Error(), 0);
  }
  const Lines& t = p.server.Transcript();
  EXPECT_EQ(std::count(t.begin(), t.end(), "PASV"), c.next_is_store ? 2 : 3);
  EXPECT_THAT(p.server.Problems(), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PassiveAhead,
                         testing::Values(AheadCase{"KeptForStore", false, true},
                                         AheadCase{"AwaitedByStore", true, true},
                                         AheadCase{"KeptThenCommand", false, false},
                                         AheadCase{"OwedToCommand", true, false}),
                         [](const testing::TestParamInfo<AheadCase>& info) { return std::string(info.param.name); });

// A directory change, or setting the time of the file stored before: a
// store that follows directly gets its passive command sent right behind.
TEST(Pipelining, CommandBeforeAStoreSendsTheStoresPassiveCommandAhead) {
  const struct {
    const char* name;
    void (TCustomFtpCli::*request)();
    std::string sent;
  } cases[] = {{.name = "CWD", .request = &TCustomFtpCli::CwdAsync, .sent = "CWD /www"},
               {.name = "MFMT", .request = &TCustomFtpCli::MfmtAsync, .sent = "MFMT 20261215120000 done.bin"},
               {.name = "MDTM with a time", .request = &TCustomFtpCli::MdtmSetAsync,
                .sent = "MDTM 20261215120000 done.bin"}};
  for (const auto& k : cases) {
    Pipelined p;
    p.server.On("MFMT", "213 Modify=20261215120000; done.bin\r\n");
    p.server.On("MDTM", "213 Modified\r\n");
    ASSERT_TRUE(p.Open()) << k.name;
    p.s.client.SetHostDirName("/www");
    p.s.client.SetHostFileName("done.bin");
    p.s.client.SetRemoteFileTime(1797336000);
    p.s.client.SetStoreFollows(true);
    ASSERT_TRUE(p.s.Run(k.request)) << k.name;
    EXPECT_EQ(p.Error(), 0) << k.name;
    EXPECT_EQ(p.s.probe.Shown("> "), (Lines{k.sent, "PASV"})) << k.name;
    ASSERT_TRUE(p.Put("a.bin", "first", false)) << k.name;
    EXPECT_EQ(p.Error(), 0) << k.name;
    EXPECT_EQ(p.s.probe.Shown("> "), (Lines{"STOR a.bin"})) << k.name;
    EXPECT_EQ(p.server.ReceivedData(), "first") << k.name;
  }
}

TEST(Pipelining, RefusedDirectoryChangeLeavesThePassiveReplyAheadUnused) {
  Pipelined p;
  p.server.OnLine("CWD /missing", {"550 No such directory\r\n"});
  ASSERT_TRUE(p.Open());
  // The 227 that follows the refusal answers nothing asked since.
  p.s.client.SetHostDirName("/missing");
  p.s.client.SetStoreFollows(true);
  ASSERT_TRUE(p.s.Run(&TCustomFtpCli::CwdAsync));
  EXPECT_EQ(p.Error(), 550);
  p.s.client.SetHostDirName("/missing");
  ASSERT_TRUE(p.s.Run(&TCustomFtpCli::CwdAsync));
  EXPECT_EQ(p.Error(), 550);
  EXPECT_EQ(p.s.client.LastResponse(), "550 No such directory");
  EXPECT_THAT(p.server.Problems(), testing::IsEmpty());
}

// ---- Fall-backs ---------------------------------------------------------------

TEST(PipeliningFallBack, RefusedPassiveAheadFailsTheNextStoreAndIsNotSentAgain) {
  Pipelined p;
  p.server.Expect("PASV", "227 Entering Passive Mode ({pasv})\r\n");
  p.server.Expect("STOR a.bin", FakeFtpServer::DefaultReplies()["STOR"]);
  p.server.Expect("PASV", "425 Not now\r\n");
  ASSERT_TRUE(p.Open());
  ASSERT_TRUE(p.Put("a.bin", "first", true));
  ASSERT_EQ(p.Error(), 0);
  ASSERT_TRUE(p.Put("b.bin", "second", true));
  EXPECT_EQ(p.Error(), 425);
  EXPECT_EQ(p.s.client.PipeliningSetbacks(), 1);
  // Tried again: the passive command waits for its turn now.
  ASSERT_TRUE(p.Put("b.bin", "second", true));
  EXPECT_EQ(p.Error(), 0);
  EXPECT_EQ(p.server.ReceivedData(), "firstsecond");
  EXPECT_EQ(p.server.Transcript(),
            (Lines{"PASV", "STOR a.bin", "PASV", "PASV", "STOR b.bin"}));
}

TEST(PipeliningFallBack, StoreRefusingEarlyDataTurnsPipeliningOff) {
  Pipelined p;
  p.server.Expect("PASV", "227 Entering Passive Mode ({pasv})\r\n");
  p.server.Expect("STOR a.bin", "425 Data came too early\r\n");
  ASSERT_TRUE(p.Open());
  ASSERT_TRUE(p.Put("a.bin", "first", true));
  EXPECT_EQ(p.Error(), 425);
  EXPECT_EQ(p.s.client.PipeliningSetbacks(), 1);
  EXPECT_FALSE(p.s.client.Pipelining());
  // The old way: STOR only once the data connection is up, no PASV ahead.
  ASSERT_TRUE(p.Put("a.bin", "first", true));
  EXPECT_EQ(p.Error(), 0);
  const Lines& t = p.server.Transcript();
  EXPECT_EQ(Lines(t.end() - 2, t.end()), (Lines{"PASV", "STOR a.bin"}));
}

// ---- Replies checked against their commands -----------------------------------

// Waits until the client has dropped the control connection itself.
bool DropsConnection(Pipelined& p) { return p.server.RunUntil([&] { return !p.s.client.Connected(); }); }

// A directory change with the next store's passive command sent behind
// it. A reply that neither can get, or that either could, fails the
// request, never lets it succeed, and the connection goes with pipelining;
// the two answered in the other order (ftp-srv) pair each with its own.
TEST(PipeliningOutOfStep, RepliesToADirectoryChangeWithThePassiveCommandBehind) {
  const struct {
    const char* name;
    // The directory change's reply, the passive reply's place taken.
    std::string replies;
    bool dropped;
  } cases[] = {
      {.name = "reply neither can get", .replies = "226 Transfer complete\r\n250 Changed\r\n", .dropped = true},
      {.name = "refusal either could get", .replies = "502 Not now\r\n227 Entering Passive Mode (127,0,0,1,4,1)\r\n",
       .dropped = true},
      {.name = "other order", .replies = "227 Entering Passive Mode (127,0,0,1,4,1)\r\n250 Changed\r\n",
       .dropped = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipelined p;
    p.server.On("CWD", c.replies);
    p.server.On("PASV", "");
    ASSERT_TRUE(p.Open());
    p.s.client.SetHostDirName("/www");
    p.s.client.SetStoreFollows(true);
    ASSERT_TRUE(p.s.Run(&TCustomFtpCli::CwdAsync));
    if (!c.dropped) {
      EXPECT_EQ(p.Error(), 0);
      EXPECT_EQ(p.s.client.LastResponse(), "250 Changed");
      EXPECT_TRUE(p.s.client.Pipelining());
      EXPECT_TRUE(p.s.client.Connected());
      continue;
    }
    EXPECT_EQ(p.Error(), 426);
    EXPECT_THAT(p.s.client.ErrorMessage(), testing::HasSubstr("out of step"));
    EXPECT_FALSE(p.s.client.Pipelining());
    EXPECT_EQ(p.s.client.PipeliningSetbacks(), 1);
    EXPECT_TRUE(DropsConnection(p));
  }
}

// What follows a store's preliminary reply, with the next passive command
// sent ahead: a store the server reports broken and then complete fails,
// and the 226 that follows answers nothing still asked; a refusal no
// accepted store can get (pure-ftpd's 500, proftpd's 450 "data transfer in
// progress") is the passive command's, and the store goes on; so is a
// passive reply that comes first (pyftpdlib, for a short file), kept for
// the next store.
TEST(PipeliningOutOfStep, RepliesAfterAStoresPreliminaryReply) {
  const struct {
    const char* name;
    std::string final_replies;
    uint16_t error;
    std::string message;
    bool connected;
    // The passive reply that came first serves the next store.
    bool passive_kept = false;
  } cases[] = {
      {.name = "426 then 226", .final_replies = "426 Transfer aborted\r\n226 Transfer complete\r\n", .error = 426,
       .message = "426 Transfer aborted", .connected = false},
      {.name = "passive refused", .final_replies = "500 Unknown command\r\n226 Transfer complete\r\n", .error = 0,
       .message = "", .connected = true},
      {.name = "passive busy", .final_replies = "450 PASV: data transfer in progress\r\n226 Transfer complete\r\n",
       .error = 0, .message = "", .connected = true},
      {.name = "passive answered first",
       .final_replies = "227 Entering Passive Mode ({pasv})\r\n226 Transfer complete\r\n", .error = 0, .message = "",
       .connected = true, .passive_kept = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipelined p;
    p.server.Expect("PASV", "227 Entering Passive Mode ({pasv})\r\n");
    p.server.Expect("STOR a.bin", {.bytes = "150 Go\r\n", .transfer = Transfer{.final_reply = c.final_replies}});
    p.server.Expect("PASV", "");
    ASSERT_TRUE(p.Open());
    ASSERT_TRUE(p.Put("a.bin", std::string(3000, 'a'), true));
    EXPECT_EQ(p.Error(), c.error);
    EXPECT_EQ(p.s.client.ErrorMessage(), c.message);
    if (!c.connected) {
      EXPECT_TRUE(DropsConnection(p));
      EXPECT_FALSE(p.s.client.Pipelining());
      continue;
    }
    // No passive command ahead any more, but pipelining stays.
    EXPECT_TRUE(p.s.client.Pipelining());
    if (!c.passive_kept) p.server.Expect("PASV", "227 Entering Passive Mode ({pasv})\r\n");
    p.server.Expect("STOR b.bin", FakeFtpServer::DefaultReplies()["STOR"]);
    ASSERT_TRUE(p.Put("b.bin", "second", true));
    EXPECT_EQ(p.Error(), 0);
    EXPECT_EQ(p.server.ReceivedData(), std::string(3000, 'a') + "second");
    EXPECT_THAT(p.server.Problems(), testing::IsEmpty());
  }
}

TEST(PipeliningOutOfStep, UnaskedServiceClosingEndsTheConnectionKeptOpen) {
  Pipelined p;
  p.server.On("CWD", "250 Changed\r\n421 Timeout\r\n");
  ASSERT_TRUE(p.Open());
  p.s.client.SetHostDirName("/www");
  ASSERT_TRUE(p.s.Run(&TCustomFtpCli::CwdAsync));
  EXPECT_EQ(p.Error(), 0);
  EXPECT_TRUE(DropsConnection(p));
}

// The log-in's TYPE goes with a PWD in one segment, then a NOOP alone. A
// server that answered both in order stays pipelined, the NOOP's reply
// skipped; one whose next reply is the NOOP's (it dropped the PWD, or
// answers out of order) gets pipelining turned off and its connection
// dropped, the TYPE itself done.
TEST(PipeliningCheck, ServerNotAnsweringTwoCommandsOfASegmentInOrderGetsOneAtATime) {
  for (const bool drops : {false, true}) {
    SCOPED_TRACE(drops ? "drops" : "answers both");
    Pipelined p;
    p.server.Expect("TYPE I", "200 Type set\r\n");
    p.server.Expect("PWD", drops ? "" : "257 \"/\"\r\n");
    p.server.Expect("NOOP", "200 OK\r\n");
    ASSERT_TRUE(p.Open());
    ASSERT_TRUE(p.s.Run(&TCustomFtpCli::TypeBinaryAsync));
    EXPECT_EQ(p.Error(), 0);
    EXPECT_EQ(p.s.client.Pipelining(), !drops);
    if (drops) {
      EXPECT_EQ(p.s.client.RepliesOutOfStep(), 1);
      EXPECT_TRUE(DropsConnection(p));
      continue;
    }
    p.server.Expect("CWD /www", "250 Changed\r\n");
    p.s.client.SetHostDirName("/www");
    ASSERT_TRUE(p.s.Run(&TCustomFtpCli::CwdAsync));
    EXPECT_EQ(p.Error(), 0);
    EXPECT_EQ(p.s.client.LastResponse(), "250 Changed");
    EXPECT_TRUE(p.s.client.Connected());
    EXPECT_THAT(p.server.Problems(), testing::IsEmpty());
  }
}

// PASV and EPSV refused outright: the store goes in active mode.
TEST(PassiveRefused, PortStepTurnsActive) {
  Pipelined p;
  p.server.On("PASV", "502 PASV not implemented\r\n");
  p.server.On("EPSV", "502 EPSV not implemented\r\n");
  ASSERT_TRUE(p.Open());
  ASSERT_TRUE(p.Put("a.bin", "first", false));
  EXPECT_EQ(p.Error(), 0);
  EXPECT_EQ(p.server.ReceivedData(), "first");
  EXPECT_EQ(p.server.MaskedTranscript(), (Lines{"PASV", "EPSV", "PORT *", "STOR a.bin"}));
  EXPECT_EQ(p.s.client.PassiveRefusal(), "PASV: 502 PASV not implemented, EPSV: 502 EPSV not implemented");
}

// Under TLS, or with pipelining off, nothing changes: STOR waits for the
// data connection, the data for the preliminary reply.
TEST(Pipelining, OffSendsNothingAhead) {
  Pipelined p;
  p.s.client.SetPipelining(false);
  ASSERT_TRUE(p.Open());
  ASSERT_TRUE(p.Put("a.bin", "first", true));
  EXPECT_EQ(p.s.probe.Shown("> "), (Lines{"PASV", "STOR a.bin"}));
  // STOR went out once the data connection was up, after the 227.
  EXPECT_EQ(p.s.probe.Shown("< ").front().substr(0, 3), "227");
  EXPECT_EQ(p.server.ReceivedData(), "first");
}

}  // namespace
