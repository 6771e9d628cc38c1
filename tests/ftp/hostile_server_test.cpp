// What a careless or hostile server may send, and what a stranger on the
// network may do: each request still ends exactly once, never as a success
// it was not, and the next request is judged by its own reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpServer>
#include <QTimer>

#include "ftp/passive_reply.h"
#include "tests/ftp/fake_session.h"
#include "tests/support/data_mode.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clock.h"

namespace {

using After = FakeFtpServer::After;
using Reply = FakeFtpServer::Reply;
using Transfer = FakeFtpServer::Transfer;
using Lines = std::vector<std::string>;

// The commands the server saw after the log-in.
Lines AfterLogIn(const FakeFtpServer& server) {
  Lines lines = server.MaskedTranscript();
  lines.erase(lines.begin(), std::find(lines.begin(), lines.end(), "PASS secret") + 1);
  return lines;
}

struct LoggedIn {
  explicit LoggedIn(FakeFtpServer::Options options = {}) : server(options) {}
  testing::AssertionResult LogIn() {
    if (!s.Run(&TCustomFtpCli::ConnectAsync)) return testing::AssertionFailure() << "no log-in";
    if (s.probe.done.back().error != 0) return testing::AssertionFailure() << "log-in failed";
    return testing::AssertionSuccess();
  }
  std::string Local(const std::string& bytes) {
    dir.Write("up.bin", bytes);
    return dir.File("up.bin");
  }
  FakeFtpServer server;
  FakeSession s{server};
  TempDir dir;
};

// A store waits for its data connection and then for data or a reply at most
// Timeout seconds; past that it fails and leaves nothing listening. The clock
// jumps the second once the store is under way.
TEST(HostileServer, AStoreThatGoesQuietTimesOut) {
  struct Case {
    const char* name;
    DataMode mode;
    Reply stor;
    const char* why;
  };
  const Case cases[] = {
      {.name = "150, then no data connection", .mode = DataMode::Active,
       .stor = {.bytes = "150 Go\r\n", .transfer = Transfer{.connect = FakeFtpServer::DataConnect::Never}},
       .why = "426 Timeout: no data connection came"},
      {.name = "STOR never answered", .mode = DataMode::Passive, .stor = {.bytes = ""},
       .why = "426 Timeout: nothing moved for 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn t;
    t.server.On("STOR", c.stor);
    ASSERT_TRUE(t.LogIn());
    t.s.client.SetPassive(IsPassive(c.mode));
    t.s.client.SetTimeout(1);
    t.s.client.SetHostFileName("f.bin");
    t.s.client.SetLocalFileName(t.Local("abc"));
    TestClock clock;
    clock.AdvanceWhile([&] { return t.server.Saw("STOR"); }, 1000);
    ASSERT_TRUE(t.s.Run(&TCustomFtpCli::PutAsync, 5000));
    EXPECT_EQ(t.s.probe.OnlyDone().error, 426);
    EXPECT_EQ(t.s.client.ErrorMessage(), c.why);
    EXPECT_FALSE(t.s.client.Connected()) << "only a new connection is in step again";
    EXPECT_EQ(t.s.client.LocalStream(), nullptr);
  }
}

// A line end in an argument would end the command early and send the rest
// as a command of its own. Such a request is refused before anything goes.
TEST(HostileServer, LineEndsInArgumentsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::function<void(TFtpClient&)> set;
    void (TCustomFtpCli::*request)();
    bool sequence;  // a sequence ends with 500; a single command is refused
  };
  const Case cases[] = {
      {.name = "directory", .set = [](TFtpClient& c) { c.SetHostDirName("/www\r\nDELE index.html"); },
       .request = &TCustomFtpCli::CwdAsync, .sequence = false},
      {.name = "quote text", .set = [](TFtpClient& c) { c.SetLocalFileName("NOOP\nDELE x"); },
       .request = &TCustomFtpCli::QuoteAsync, .sequence = false},
      {.name = "NUL in a user name", .set = [](TFtpClient& c) { c.SetUserName(std::string("bob\0x", 5)); },
       .request = &TCustomFtpCli::UserAsync, .sequence = false},
      {.name = "password", .set = [](TFtpClient& c) { c.SetPassWord("pw\r\nDELE x"); },
       .request = &TCustomFtpCli::PassAsync, .sequence = false},
      {.name = "stored file name", .set = [](TFtpClient& c) { c.SetHostFileName("a\nDELE b"); },
       .request = &TCustomFtpCli::PutAsync, .sequence = true},
      {.name = "retrieved file name", .set = [](TFtpClient& c) { c.SetHostFileName("a\rDELE b"); },
       .request = &TCustomFtpCli::GetAsync, .sequence = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn t;
    ASSERT_TRUE(t.LogIn());
    t.s.client.SetPassive(true);
    t.s.client.SetLocalFileName(t.Local("abc"));
    c.set(t.s.client);
    const size_t errors = t.s.probe.errors.size();
    t.s.probe.done.clear();
    (t.s.client.*c.request)();
    if (c.sequence) {
      ASSERT_TRUE(t.s.probe.WaitForDone());
      EXPECT_EQ(t.s.probe.OnlyDone().error, 500);
    } else {
      RunFor(100);
      EXPECT_TRUE(t.s.probe.done.empty()) << "a refused request reports no completion";
    }
    EXPECT_EQ(t.s.probe.errors.size(), errors + 1);
    for (const std::string& line : AfterLogIn(t.server)) EXPECT_EQ(line.find("DELE"), std::string::npos) << line;
    // The blocking form gives up at once as well.
    if (c.request == &TCustomFtpCli::CwdAsync) {
      EXPECT_FALSE(t.s.client.Cwd());
    }
  }
}

// Every reply the server can give: what the request ends with, and that the
// next request is judged by its own reply.
TEST(HostileServer, OddRepliesNeverPassForSuccessAndKeepTheSessionInStep) {
  struct Case {
    const char* name;
    std::string reply;  // to PWD
    uint16_t error;     // PWD's completion
    bool connected;     // afterwards
  };
  const Case cases[] = {
      {.name = "code 000", .reply = "000 zero\r\n", .error = 500, .connected = false},
      {.name = "code 0", .reply = "0\r\n", .error = 500, .connected = false},
      {.name = "code 65536", .reply = "65536 big\r\n", .error = 500, .connected = false},
      {.name = "code 1234", .reply = "1234 four digits\r\n", .error = 500, .connected = false},
      {.name = "NUL inside", .reply = std::string("257 \"/\"\0 binary\r\n", 17), .error = 0, .connected = true},
      {.name = "year inside a banner-like reply", .reply = "257-Notice\r\n2024 maintenance\r\n257 \"/\"\r\n",
       .error = 0, .connected = true},
      {.name = "other code inside", .reply = "257-list\r\n550 is just a number\r\n257 \"/\"\r\n", .error = 0,
       .connected = true},
      {.name = "preliminary first", .reply = "120 wait\r\n257 \"/\"\r\n", .error = 0, .connected = true},
      {.name = "text right after the code", .reply = "257PWD \"/\"\r\n", .error = 0, .connected = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn t;
    t.server.On("PWD", c.reply);
    t.server.On("CWD", "250 CWD ok\r\n");
    ASSERT_TRUE(t.LogIn());
    ASSERT_TRUE(t.s.Run(&TCustomFtpCli::PwdAsync));
    EXPECT_EQ(t.s.probe.OnlyDone().error, c.error);
    EXPECT_EQ(t.s.client.Connected(), c.connected);
    if (!c.connected) continue;
    t.s.client.SetHostDirName("/www");
    ASSERT_TRUE(t.s.Run(&TCustomFtpCli::CwdAsync));
    EXPECT_EQ(t.s.probe.OnlyDone().error, 0);
    EXPECT_EQ(t.s.client.LastResponse(), "250 CWD ok");
  }
}

TEST(HostileServer, WelcomesThatAreNotYetTheWelcome) {
  struct Case {
    const char* name;
    std::string banner;
  };
  const Case cases[] = {
      {.name = "preliminary 120", .banner = "120 ready in a minute\r\n220 ready\r\n"},
      {.name = "a year inside", .banner = "220-Notice\r\n2024 maintenance\r\n220 ready\r\n"},
      // A stray reply that came with the welcome answers no command.
      {.name = "extra reply after it", .banner = "220 ready\r\n200 extra\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn t({.banner = {c.banner}});
    t.server.On("USER", "331 password please\r\n");
    ASSERT_TRUE(t.LogIn());
    EXPECT_EQ(t.server.MaskedTranscript(), (Lines{"USER bob", "PASS secret"}));
  }
}

// A request that ended while its command's reply was still due: the reply
// is shown and skipped, and the next command is judged by its own.
TEST(HostileServer, ALateReplyIsNeverTakenForTheNextCommand) {
  LoggedIn t;
  // The passive port refuses, so the retrieve fails after RETR went out;
  // the server's 425 for it comes later.
  QTcpServer closed;
  closed.listen(QHostAddress::LocalHost, 0);
  const uint16_t refused = closed.serverPort();
  closed.close();
  t.server.On("PASV", "227 Entering Passive Mode (127,0,0,1," + std::to_string(refused / 256) + "," +
                          std::to_string(refused % 256) + ")\r\n");
  // Its reply comes slowly, so it is still on its way when CWD goes out.
  t.server.On("RETR", Reply{.bytes = "425 Cannot open data connection\r\n", .splits = {1}, .delay_ms = 300});
  t.server.On("CWD", "250 CWD ok\r\n");
  ASSERT_TRUE(t.LogIn());
  t.s.client.SetPassive(true);
  t.s.client.SetHostFileName("f.bin");
  t.s.client.SetLocalFileName(t.dir.File("down.bin"));
  ASSERT_TRUE(t.s.Run(&TCustomFtpCli::GetAsync));
  EXPECT_NE(t.s.probe.OnlyDone().error, 0);
  t.s.client.SetHostDirName("/www");
  ASSERT_TRUE(t.s.Run(&TCustomFtpCli::CwdAsync));
  EXPECT_EQ(t.s.probe.OnlyDone().error, 0);
  EXPECT_EQ(t.s.client.LastResponse(), "250 CWD ok");
}

// Some servers end a store with 200 or 250 instead of 226.
TEST(HostileServer, AnyPositiveFinalReplyEndsAStoreWell) {
  for (const char* final_reply : {"226 done\r\n", "250 done\r\n", "200 done\r\n"}) {
    SCOPED_TRACE(final_reply);
    LoggedIn t;
    t.server.On("STOR", {.bytes = "150 Go\r\n", .transfer = Transfer{.final_reply = final_reply}});
    ASSERT_TRUE(t.LogIn());
    t.s.client.SetPassive(true);
    t.s.client.SetHostFileName("f.bin");
    t.s.client.SetLocalFileName(t.Local("abcdef"));
    ASSERT_TRUE(t.s.Run(&TCustomFtpCli::PutAsync));
    EXPECT_EQ(t.s.probe.OnlyDone().error, 0);
    EXPECT_EQ(t.server.ReceivedData(), "abcdef");
  }
}

// Without the server's "350" a restarted store sends the whole file, never
// the tail in its place.
TEST(HostileServer, ARestartTheServerDidNotAgreeToSendsTheWholeFile) {
  LoggedIn t;
  t.server.On("REST", "202 REST not needed here\r\n");
  ASSERT_TRUE(t.LogIn());
  t.s.client.SetPassive(true);
  t.s.client.SetHostFileName("f.bin");
  t.s.client.SetLocalFileName(t.Local("abcdef"));
  t.s.client.SetResumeAt(3);
  ASSERT_TRUE(t.s.Run(&TCustomFtpCli::RestPutAsync));
  EXPECT_EQ(t.s.probe.OnlyDone().error, 0);
  EXPECT_EQ(t.server.ReceivedData(), "abcdef");
}

// A download whose final reply came first and that is aborted before its data
// connection closed is cut short: it stays a failure, and no late close
// handler turns it into a success.
TEST(HostileServer, AnAbortedDownloadStaysAFailure) {
  LoggedIn t;
  t.server.On("RETR", {.bytes = "150 Go\r\n",
                       .transfer = Transfer{.final_when = FakeFtpServer::FinalReply::BeforeDataClosed,
                                            .download = std::string(1000, 'd'),
                                            .download_close_delay_ms = 2000}});
  ASSERT_TRUE(t.LogIn());
  t.s.client.SetPassive(true);
  t.s.client.SetHostFileName("f.bin");
  t.s.client.SetLocalFileName(t.dir.File("down.bin"));
  t.s.probe.done.clear();
  t.s.client.GetAsync();
  ASSERT_TRUE(t.server.RunUntil([&] { return t.s.client.LastResponse().rfind("226", 0) == 0; }));
  t.s.client.AbortAsync();
  ASSERT_TRUE(t.s.probe.WaitForDone());
  RunFor(100);
  EXPECT_EQ(t.s.probe.OnlyDone().error, 426);
  EXPECT_EQ(t.s.client.RequestResult(), 426);
}

// A blocking call whose request is refused (another one runs) has nothing to
// wait for: it returns false at once, even without any time limit.
TEST(HostileServer, ABlockingCallThatStartsNothingReturnsAtOnce) {
  LoggedIn t;
  t.server.On("PWD", "");  // never answered
  ASSERT_TRUE(t.LogIn());
  t.s.client.SetTimeout(0);
  t.s.client.PwdAsync();
  bool returned_first = false;
  bool gave_up = false;
  QTimer::singleShot(3000, [&] {
    gave_up = !returned_first;
    t.s.client.AbortAsync();
  });
  t.s.client.SetHostDirName("/www");
  EXPECT_FALSE(t.s.client.Cwd());
  returned_first = true;
  EXPECT_FALSE(gave_up) << "the call waited for the other request";
  t.s.client.AbortAsync();
}

// The active data port takes only the server's connection: a stranger that
// comes first is turned away with nothing, one that resets before the accept
// is no failure, and the server's own transfer completes byte-exact.
TEST(HostileServer, TheActiveDataPortAcceptsOnlyTheServer) {
  LoggedIn t;
  ASSERT_TRUE(t.LogIn());
  t.s.client.SetPassive(false);
  t.s.client.SetHostFileName("f.bin");
  const std::string bytes(100000, 'z');
  t.s.client.SetLocalFileName(t.Local(bytes));

  int stranger = -1;
  int resetter = -1;
  auto probe_command = t.s.client.OnCommand;
  t.s.client.OnCommand = [&](TCustomFtpCli* c, std::string& cmd) {
    probe_command(c, cmd);
    if (cmd.rfind("PORT ", 0) != 0) return;
    const std::optional<uint16_t> port = PassiveDataPort("(" + cmd.substr(5) + ")");
    ASSERT_TRUE(port);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(*port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The stranger comes from another loopback address.
    stranger = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = inet_addr("127.0.0.2");
    ASSERT_EQ(::bind(stranger, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    ASSERT_EQ(::connect(stranger, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // The resetter connects and aborts before anyone accepts it.
    resetter = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(resetter, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    linger hard{1, 0};
    ::setsockopt(resetter, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(resetter);
  };
  ASSERT_TRUE(t.s.Run(&TCustomFtpCli::PutAsync));
  EXPECT_EQ(t.s.probe.OnlyDone().error, 0);
  EXPECT_EQ(t.server.ReceivedData(), bytes);
  ASSERT_GE(stranger, 0);
  char got[16];
  EXPECT_EQ(::recv(stranger, got, sizeof got, 0), 0) << "the stranger is closed without a byte";
  ::close(stranger);
}

}  // namespace
