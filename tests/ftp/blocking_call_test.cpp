// Blocking calls: the result of the request, the completion delivered while
// the call still waits, refusals that return false without an exception,
// the time limit (on a controlled clock, and in real time against a server
// that never greets, where the wait must also leave the processor alone) and
// the application's terminate flag.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <chrono>
#include <ctime>

#include "platform/event_pump.h"
#include "platform/tick_count.h"
#include "tests/ftp/fake_session.h"

namespace {

using Lines = std::vector<std::string>;

TEST(BlockingCall, CwdResultAndItsCompletionBeforeReturn) {
  const struct {
    const char* name;
    std::string reply;
    bool multi_threaded;
    bool result;
    int32_t request_result;
  } cases[] = {
      {.name = "250", .reply = "250 Changed\r\n", .multi_threaded = false, .result = true, .request_result = 0},
      {.name = "550", .reply = "550 No such directory\r\n", .multi_threaded = false, .result = false,
       .request_result = 550},
      {.name = "250 own pump", .reply = "250 Changed\r\n", .multi_threaded = true, .result = true, .request_result = 0},
      {.name = "550 own pump", .reply = "550 No such directory\r\n", .multi_threaded = true, .result = false,
       .request_result = 550},
  };
  for (const auto& k : cases) {
    FakeFtpServer server;
    server.On("CWD", k.reply);
    FakeSession s(server);
    s.client.SetMultiThreaded(k.multi_threaded);
    s.client.SetHostDirName("/pub");
    ASSERT_TRUE(s.client.Connect()) << k.name;
    s.probe.done.clear();
    EXPECT_EQ(s.client.Cwd(), k.result) << k.name;
    EXPECT_EQ(s.client.RequestResult(), k.request_result) << k.name;
    EXPECT_EQ(s.client.State(), ftpReady) << k.name;
    // Delivered inside the wait, so a handler that starts the next request
    // right after the call never sees this completion under that one's kind.
    ASSERT_EQ(s.probe.done.size(), 1u) << k.name;
    EXPECT_EQ(s.probe.done[0].request, ftpCwdAsync) << k.name;
    EXPECT_EQ(server.Transcript(), (Lines{"USER bob", "PASS secret", "CWD /pub"})) << k.name;
  }
}

TEST(BlockingCall, RefusalsReturnFalseWithoutException) {
  FakeFtpServer server;
  FakeSession s(server);
  s.client.OnError = nullptr;
  EXPECT_FALSE(s.client.Cwd()) << "not connected";
  ASSERT_TRUE(s.client.Connect());
  EXPECT_FALSE(s.client.Cwd()) << "empty HostDirName";
  EXPECT_FALSE(s.client.Connect()) << "already connected";
  RunFor(50);
  EXPECT_EQ(server.Transcript(), (Lines{"USER bob", "PASS secret"}));
  EXPECT_EQ(s.probe.done.size(), 1u);  // the Connect alone
  EXPECT_EQ(s.client.State(), ftpReady);
}

TEST(BlockingCall, AbortReturnsAtOnceAndLeavesTheClientReady) {
  FakeFtpServer server;
  FakeSession s(server);
  ASSERT_TRUE(s.client.Connect());
  EXPECT_TRUE(s.client.Abort());
  EXPECT_EQ(s.client.State(), ftpReady);
  EXPECT_FALSE(s.client.Connected());
  // A later run can connect again.
  EXPECT_TRUE(s.client.Connect());
}

// Cancelling from an event handler while a blocking call waits (the upload
// dialog's close box during Connect) must not pass for a successful log-in.
TEST(BlockingCall, AbortFromAHandlerMakesTheWaitingCallFail) {
  FakeFtpServer server;
  server.On("USER", "331 Send password\r\n");
  FakeSession s(server);
  s.client.OnSessionConnected = [&](TCustomFtpCli*, uint16_t) { s.client.AbortAsync(); };
  EXPECT_FALSE(s.client.Connect());
  EXPECT_EQ(s.client.RequestResult(), 426);
  EXPECT_EQ(s.client.ErrorMessage(), "426 Operation aborted.");
  EXPECT_EQ(s.client.State(), ftpReady);
  RunFor(50);
  ASSERT_EQ(s.probe.done.size(), 1u);
  EXPECT_EQ(s.probe.done[0].error, 426);
}

// A clock that jumps 100 seconds each time it is read: any time limit has
// passed at the first look.
uint32_t RacingClock() {
  static uint32_t now = 0;
  return now += 100000;
}

struct ClockGuard {
  explicit ClockGuard(TickSource source) { SetTickSource(source); }
  ~ClockGuard() { SetTickSource(nullptr); }
};

struct TerminateGuard {
  TerminateGuard() { SetApplicationTerminated(true); }
  ~TerminateGuard() { SetApplicationTerminated(false); }
};

TEST(BlockingCall, TimeLimitAndTerminateFlag) {
  const struct {
    const char* name;
    int32_t timeout;
    bool terminate;
    bool result;
  } cases[] = {
      {.name = "limit passed", .timeout = 1, .terminate = false, .result = false},
      {.name = "no limit with 0", .timeout = 0, .terminate = false, .result = true},
      {.name = "no limit when negative", .timeout = -1, .terminate = false, .result = true},
      {.name = "terminating", .timeout = 0, .terminate = true, .result = false},
  };
  for (const auto& k : cases) {
    // The welcome comes in two parts, 200 ms apart: the call has to wait.
    FakeFtpServer server({.banner = {"220 Late\r\n", {1}, 200}});
    FakeSession s(server);
    ClockGuard clock(RacingClock);
    std::optional<TerminateGuard> terminating;
    if (k.terminate) terminating.emplace();
    s.client.SetTimeout(k.timeout);
    EXPECT_EQ(s.client.Connect(), k.result) << k.name;
    EXPECT_EQ(s.client.State(), ftpReady) << k.name;
    EXPECT_EQ(s.client.Connected(), k.result) << k.name;
    if (!k.result) {
      EXPECT_EQ(s.client.ErrorMessage(), "426 Timeout") << k.name;
      EXPECT_EQ(s.client.ReplyCode(), 426) << k.name;
      EXPECT_TRUE(server.Transcript().empty()) << k.name;
    }
  }
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Accepts connections and never says a word.
class SilentServer {
 public:
  SilentServer() {
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* c = server_.nextPendingConnection()) held_.push_back(c);
    });
  }
  uint16_t port() const { return server_.serverPort(); }
  bool AllClosed() const {
    for (QTcpSocket* c : held_)
      if (c->state() != QAbstractSocket::UnconnectedState) return false;
    return !held_.empty();
  }

 private:
  QTcpServer server_;
  std::vector<QTcpSocket*> held_;  // children of server_
};

TEST(BlockingCall, SilentServerTimesOutWithoutSpinning) {
  SilentServer server;
  TFtpClient client;
  ClientProbe probe(client);
  client.SetHostName("127.0.0.1");
  client.SetPort(std::to_string(server.port()));
  client.SetUserName("bob");
  client.SetPassWord("secret");
  client.SetTimeout(2);

  const auto wall_start = std::chrono::steady_clock::now();
  const double cpu_start = ProcessCpuSeconds();
  EXPECT_FALSE(client.Connect());
  const double cpu = ProcessCpuSeconds() - cpu_start;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

  EXPECT_GE(wall, 1.9);
  EXPECT_LT(wall, 4.0);
  EXPECT_LT(cpu, 0.2 * wall) << "the wait kept the processor busy: " << cpu << " s in " << wall << " s";
  EXPECT_EQ(client.ErrorMessage(), "426 Timeout");
  EXPECT_EQ(client.ReplyCode(), 426);
  EXPECT_EQ(client.State(), ftpReady);
  EXPECT_FALSE(client.Connected());
  EXPECT_TRUE(RunUntil([&] { return server.AllClosed(); }, 2000)) << "the server still holds the connection";
  // The cut-off sequence reports itself once, later.
  ASSERT_TRUE(probe.WaitForDone(1));
  EXPECT_EQ(probe.OnlyDone().request, ftpConnectAsync);
  EXPECT_EQ(probe.OnlyDone().error, 426);
}

}  // namespace
