// The control connection against a scripted server: welcomes of every shape,
// line ends, closes and resets, abort, misuse while a request runs, and the
// masking of the password.
#include <gtest/gtest.h>

#include "tests/ftp/fake_session.h"

namespace {

using After = FakeFtpServer::After;
using Reply = FakeFtpServer::Reply;
using Lines = std::vector<std::string>;

// A welcome and what the client should make of it. OnResponse is raised for each line,
// continuation lines included, so the count equals the number of lines shown.
struct WelcomeCase {
  const char* name;
  Reply banner;
  Lines shown;  // reply lines displayed, without "< "
  int responses;
  std::string last_response;
};

// A welcome ends at a line of three digits followed by a blank or by nothing; "220-x", an empty
// line and an indented one all leave it open. The split case cuts the bytes at 2, 9 and 13, so
// both codes arrive in two pieces and lines must be put together across reads.
TEST(ControlConnection, WelcomeShapes) {
  const WelcomeCase cases[] = {
      {.name = "three lines", .banner = {"220-first\r\n220-second\r\n220 third\r\n"},
       .shown = {"220-first", "220-second", "220 third"}, .responses = 3, .last_response = "220 third"},
      {.name = "split and delayed", .banner = {.bytes = "220-a\r\n220 ready\r\n", .splits = {2, 9, 13}, .delay_ms = 20},
       .shown = {"220-a", "220 ready"}, .responses = 2, .last_response = "220 ready"},
      {.name = "lone line feed", .banner = {"220 lf only\n"}, .shown = {"220 lf only"}, .responses = 1,
       .last_response = "220 lf only"},
      {.name = "text lines inside", .banner = {"220-x\r\n\r\n  indented\r\n220 y\r\n"},
       .shown = {"220-x", "", "  indented", "220 y"}, .responses = 4, .last_response = "220 y"},
      {.name = "digits alone", .banner = {"220\r\n"}, .shown = {"220"}, .responses = 1, .last_response = "220"},
  };
  for (const WelcomeCase& k : cases) {
    FakeFtpServer server({.banner = k.banner});
    FakeSession s(server);
    ASSERT_TRUE(s.Open()) << k.name;
    EXPECT_EQ(s.probe.OnlyDone().request, ftpOpenAsync) << k.name;
    EXPECT_EQ(s.probe.Shown("< "), k.shown) << k.name;
    EXPECT_EQ(s.probe.responses, k.responses) << k.name;
    EXPECT_EQ(s.client.LastResponse(), k.last_response) << k.name;
    EXPECT_EQ(s.probe.events.front(), "connected 0") << k.name;
    EXPECT_EQ(s.client.State(), ftpReady) << k.name;
    EXPECT_TRUE(s.client.Connected()) << k.name;
  }
}

// With the option off only CR LF ends a line, so the bytes form a single line starting "220-".
// That leaves the welcome unfinished, which is why the test waits for a response and not for a
// completion.
TEST(ControlConnection, WithoutAcceptLFALoneLineFeedDoesNotEndALine) {
  FakeFtpServer server({.banner = {"220-a\n220 b\r\n"}});
  FakeSession s(server);
  s.client.SetOptions({});
  s.client.OpenAsync();
  ASSERT_TRUE(s.server.RunUntil([&] { return s.probe.responses == 1; }));
  // Gives a wrongly raised completion time to arrive before its absence is checked.
  RunFor(100);
  EXPECT_EQ(s.client.LastResponse(), "220-a\n220 b");  // one line, a continuation
  EXPECT_TRUE(s.probe.done.empty());
  EXPECT_EQ(s.client.State(), ftpWaitingBanner);
}

// The session is closed before the completion is raised, so a handler of the completion already
// finds the client unconnected. No "connected" event appears, as that one is for an accepted
// welcome.
TEST(ControlConnection, RejectedWelcomeClosesThenCompletesWithItsCode) {
  FakeFtpServer server({.banner = {"421 Too many users\r\n"}});
  FakeSession s(server);
  s.client.OpenAsync();
  ASSERT_TRUE(s.probe.WaitForDone());
  EXPECT_EQ(s.probe.events, (Lines{"closed 0", "done ftpOpenAsync 421"}));
  EXPECT_EQ(s.client.ErrorMessage(), "421 Too many users");
  EXPECT_EQ(s.client.RequestResult(), 421);
  EXPECT_EQ(s.client.State(), ftpReady);
  EXPECT_FALSE(s.client.Connected());
}

// A request whose final reply never comes fails; it never reports success.
TEST(ControlConnection, CutOffRequestsFail) {
  const struct {
    const char* name;
    After after;      // what the server does instead of replying
    bool abort;       // or the client aborts
    uint16_t error;
    const char* message;
  } cases[] = {
      {.name = "server closes", .after = After::Close, .abort = false, .error = 421,
       .message = "421 Connection closed by the server"},
      {.name = "server resets", .after = After::Reset, .abort = false, .error = 10054, .message = nullptr},
      {.name = "local abort", .after = After::Nothing, .abort = true, .error = 426, .message = "426 Request aborted"},
  };
  for (const auto& k : cases) {
    FakeFtpServer server;
    // The dash makes this a continuation line, so the PWD is still waiting for its final line when
    // the connection is cut.
    server.On("PWD", Reply{.bytes = "257-partial\r\n", .after = k.after});
    FakeSession s(server);
    ASSERT_TRUE(s.Open()) << k.name;
    s.probe.done.clear();
    // Drops the "connected" event of the opening, so that front() below is the first thing that
    // happened after the cut.
    s.probe.events.clear();
    s.client.PwdAsync();
    if (k.abort) {
      // The welcome was the first response and "257-partial" is the second; clearing done and
      // events does not reset this count. Waiting for it makes sure the abort falls in the middle
      // of the reply.
      ASSERT_TRUE(s.server.RunUntil([&] { return s.probe.responses == 2; })) << k.name;
      s.client.AbortAsync();
      // The state is ready as soon as AbortAsync returns, while the completion is still waited for
      // below.
      EXPECT_EQ(s.client.State(), ftpReady) << k.name;
    }
    ASSERT_TRUE(s.probe.WaitForDone()) << k.name;
    EXPECT_EQ(s.probe.OnlyDone().request, ftpPwdAsync) << k.name;
    EXPECT_EQ(s.probe.OnlyDone().error, k.error) << k.name;
    EXPECT_EQ(s.client.RequestResult(), k.error) << k.name;
    // The reset case gives no text, so only its number is checked.
    if (k.message) {
      EXPECT_EQ(s.client.ErrorMessage(), k.message) << k.name;
    }
    // Only the word is compared, since the error number after it may differ between the cases. The
    // close has to come before the completion.
    EXPECT_EQ(s.probe.events.front().substr(0, 7), "closed ") << k.name;
    EXPECT_FALSE(s.client.Connected()) << k.name;
  }
}

// "220-slow" leaves the welcome open, so the abort meets a connection that exists but has no
// session yet. It completes with 426, as an abort during a command does.
TEST(ControlConnection, AbortWhileWaitingForTheWelcomeFails) {
  FakeFtpServer server({.banner = {"220-slow\r\n"}});
  FakeSession s(server);
  s.client.OpenAsync();
  ASSERT_TRUE(s.server.RunUntil([&] { return s.probe.responses == 1; }));
  s.client.AbortAsync();
  ASSERT_TRUE(s.probe.WaitForDone());
  EXPECT_EQ(s.probe.OnlyDone().error, 426);
  EXPECT_EQ(s.client.State(), ftpReady);
}

// The line of 5000 bytes passes the limit of 4095. The valid 257 line behind it must not rescue
// the request: the client gives up the connection and completes with 500.
TEST(ControlConnection, OversizedLineEndsTheConnection) {
  FakeFtpServer server;
  server.On("PWD", std::string(5000, 'x') + "\r\n257 \"/\"\r\n");
  FakeSession s(server);
  ASSERT_TRUE(s.Open());
  ASSERT_TRUE(s.Run(&TCustomFtpCli::PwdAsync));
  EXPECT_EQ(s.probe.OnlyDone().error, 500);
  EXPECT_EQ(s.client.ErrorMessage(), "500 Reply line longer than 4095 bytes");
  EXPECT_FALSE(s.client.Connected());
}

// The reply completes the request before the server closes, so the close belongs to no request and
// shows up only as an event.
TEST(ControlConnection, ServerCloseWhileIdleReportsNoCompletion) {
  FakeFtpServer server;
  server.On("NOOP", Reply{.bytes = "200 bye\r\n", .after = After::Close});
  FakeSession s(server);
  ASSERT_TRUE(s.Open());
  // QuoteAsync sends the text held in LocalFileName, so here that property carries a command and
  // not a file name.
  s.client.SetLocalFileName("NOOP");
  ASSERT_TRUE(s.Run(&TCustomFtpCli::QuoteAsync));
  EXPECT_EQ(s.probe.OnlyDone().error, 0);
  ASSERT_TRUE(s.server.RunUntil([&] { return !s.client.Connected(); }));
  RunFor(50);
  EXPECT_EQ(s.probe.events, (Lines{"done ftpQuoteAsync 0", "closed 0"}));
  EXPECT_EQ(s.client.State(), ftpReady);
}

TEST(ControlConnection, MisuseWhileARequestRunsLeavesItAlone) {
  FakeFtpServer server;
  // Only the first byte comes at once and the rest 150 ms later, which keeps the PWD running while
  // the three calls below are made.
  server.On("PWD", Reply{"257 \"/late\"\r\n", {1}, 150});
  FakeSession s(server);
  ASSERT_TRUE(s.Open());
  s.probe.done.clear();
  s.client.PwdAsync();
  // Needed so that CwdAsync has a directory and is refused for the running request, not for an
  // empty name.
  s.client.SetHostDirName("/x");
  s.client.CwdAsync();
  s.client.OpenAsync();
  s.client.SetLocalFileName("/nonexistent/selvaron/file");
  s.client.RestAsync();  // nothing to send, but it must not end the PWD
  // One report for each of CwdAsync, OpenAsync and RestAsync, raised inside the calls, before the
  // loop runs again.
  EXPECT_EQ(s.probe.errors, (Lines{"FTP component not ready", "FTP component not ready", "FTP component not ready"}));
  ASSERT_TRUE(s.probe.WaitForDone());
  EXPECT_EQ(s.probe.OnlyDone().request, ftpPwdAsync);
  EXPECT_EQ(s.probe.OnlyDone().error, 0);
  EXPECT_EQ(s.client.ReplyDirectory(), "/late");
  EXPECT_EQ(server.Transcript(), (Lines{"PWD"}));

  // With the PWD finished the client is ready, so the same call now fails for the other reason:
  // the session is still open.
  s.client.OpenAsync();
  EXPECT_EQ(s.probe.errors.back(), "FTP component already connected");
}

TEST(ControlConnection, PasswordIsMaskedForHandlersAndDisplay) {
  FakeFtpServer server;
  FakeSession s(server);
  // This replaces the probe's own OnCommand handler, so it has to record the commands itself.
  s.client.OnCommand = [&](TCustomFtpCli*, std::string& cmd) {
    s.probe.commands.push_back(cmd);
    // The handler may rewrite the text it is given. For PASS the change is dropped, since the
    // handler only saw a masked copy; for other commands it is what gets sent, so "PWD" becomes
    // "XPWD".
    cmd = cmd.rfind("PASS", 0) == 0 ? "PASS leaked" : "X" + cmd;
  };
  ASSERT_TRUE(s.Open());
  ASSERT_TRUE(s.Run(&TCustomFtpCli::PassAsync));
  for (const std::string& line : s.probe.display) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  ASSERT_TRUE(s.Run(&TCustomFtpCli::PwdAsync));
  EXPECT_EQ(s.probe.commands, (Lines{"PASS ****", "PWD"}));
  // The real password goes out; a change to a normal command goes out too.
  EXPECT_EQ(server.Transcript(), (Lines{"PASS secret", "XPWD"}));
}

}  // namespace
