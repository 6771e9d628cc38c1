// TWSocket over real loopback connections, driven by the test's own event
// loop. Every wait is capped, so a hang fails the test instead of blocking.
#include "platform/wsocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <functional>
#include <random>
#include <vector>

#include "platform/event_pump.h"
#include "platform/socket_close.h"
#include "platform/wsocket_errors.h"
#include "tests/platform/socks_servers.h"
#include "tests/support/test_clock.h"

namespace {

// These wait through WaitForMessages, the pump the FTP client's blocking
// calls wait on, rather than the nested QEventLoop of tests/support.
bool RunUntil(const std::function<bool()>& done, int cap_ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > cap_ms) return false;
    WaitForMessages(20);
  }
  return true;
}

void RunFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) WaitForMessages(10);
}

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 gen(seed);
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

int LocalPort(TWSocket& s) {
  sockaddr_in sin{};
  int len = sizeof sin;
  EXPECT_EQ(s.GetSockName(sin, len), 0);
  return ntohs(sin.sin_port);
}

// A listening TWSocket that attaches the first incoming connection to
// `conn` (the accept, close listener, Dup pattern of the FTP client).
struct Server {
  TWSocket listener;
  TWSocket conn;
  int port = 0;
  bool accepted = false;
  Server() {
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    listener.SetProto("tcp");
    listener.OnSessionAvailable = [this](TWSocket*, uint16_t) {
      TSocket h = listener.Accept();
      ASSERT_NE(h, INVALID_SOCKET);
      listener.Close();
      conn.Dup(h);
      accepted = true;
    };
    listener.Listen();
    port = LocalPort(listener);
  }
};

// Reads everything arriving on `s` into `sink`, counts the events.
struct Collector {
  std::string data;
  int closed = 0;
  int close_error = -1;
  bool data_after_close = false;
  void Attach(TWSocket& s, int chunk = 65536) {
    s.OnDataAvailable = [this, chunk](TWSocket* sock, uint16_t) {
      if (closed) data_after_close = true;
      std::vector<char> buf(chunk);
      int n = sock->Receive(buf.data(), chunk);
      if (n > 0) data.append(buf.data(), n);
    };
    s.OnSessionClosed = [this](TWSocket*, uint16_t e) {
      ++closed;
      close_error = e;
    };
  }
};

void ConnectTo(TWSocket& c, int port, bool& connected, int& error) {
  c.SetAddr("127.0.0.1");
  c.SetPort(std::to_string(port));
  c.SetProto("tcp");
  c.OnSessionConnected = [&](TWSocket*, uint16_t e) {
    connected = true;
    error = e;
  };
  c.Connect();
}

// Points `c` at the SOCKS server listening on 127.0.0.1:socks_port.
void UseSocksServer(TWSocket& c, int socks_port) {
  c.SetSocksServer("127.0.0.1");
  c.SetSocksPort(std::to_string(socks_port));
}

}  // namespace

TEST(WSocketErrors, Texts) {
  EXPECT_EQ(WSocketErrorDesc(10061), "Connection refused");
  EXPECT_EQ(WSocketErrorDesc(11001), "Host not found");
  EXPECT_EQ(WSocketErrorDesc(10004), "Interrupted system call");
  EXPECT_EQ(WSocketErrorDesc(10060), "Connection timed out");
  EXPECT_EQ(WSocketErrorDesc(10054), "Connection reset by peer");
  EXPECT_EQ(WSocketErrorDesc(4242), "Unknown Error");
  EXPECT_EQ(wsock::WinsockErrorFromErrno(ECONNREFUSED), 10061);
  EXPECT_EQ(wsock::WinsockErrorFromErrno(EAGAIN), 10035);
  EXPECT_EQ(wsock::WinsockErrorFromErrno(EADDRINUSE), 10048);
  EXPECT_EQ(wsock::WinsockErrorFromErrno(EHOSTUNREACH), 10065);
  EXPECT_EQ(wsock::WinsockErrorFromGai(EAI_NONAME), 11001);
  EXPECT_EQ(wsock::WinsockErrorFromGai(EAI_AGAIN), 11002);
}

// A socket whose look-up completions are counted, with the last error.
struct LookupProbe {
  LookupProbe() {
    s.OnDnsLookupDone = [this](TWSocket*, uint16_t e) {
      ++calls;
      error = e;
    };
  }
  TWSocket s;
  int calls = 0;
  int error = -1;
};

TEST(WSocketDns, DottedAddressCompletesInsideTheCall) {
  LookupProbe p;
  p.s.DnsLookup("127.0.0.1");
  EXPECT_EQ(p.calls, 1);
  EXPECT_EQ(p.error, 0);
  EXPECT_EQ(p.s.DnsResult(), "127.0.0.1");
  EXPECT_EQ(p.s.State(), wsClosed);
}

TEST(WSocketDns, NameResolvesInTheBackground) {
  LookupProbe p;
  p.s.DnsLookup("localhost");
  EXPECT_EQ(p.calls, 0);
  ASSERT_TRUE(RunUntil([&] { return p.calls > 0; }));
  EXPECT_EQ(p.calls, 1);
  EXPECT_EQ(p.error, 0);
  EXPECT_EQ(p.s.DnsResult(), "127.0.0.1");
}

TEST(WSocketDns, UnknownHostGives11001) {
  LookupProbe p;
  p.s.DnsLookup("nonexistent.invalid");
  ASSERT_TRUE(RunUntil([&] { return p.calls > 0; }, 10000));
  EXPECT_EQ(p.error, 11001);
}

TEST(WSocketDns, CancelRaises10004InsideTheCallAndNothingLater) {
  TWSocket s;
  std::vector<int> errors;
  s.OnDnsLookupDone = [&](TWSocket*, uint16_t e) { errors.push_back(e); };
  s.DnsLookup("localhost");
  s.CancelDnsLookup();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], 10004);
  RunFor(300);
  EXPECT_EQ(errors.size(), 1u);
  s.CancelDnsLookup();  // nothing running: nothing raised
  EXPECT_EQ(errors.size(), 1u);
}

TEST(WSocketDns, EmptyHostThrows) {
  TWSocket s;
  EXPECT_THROW(s.DnsLookup(""), ESocketException);
}

TEST(WSocketDns, DestroyWhileLookupRuns) {
  auto* s = new TWSocket;
  bool called = false;
  s->OnDnsLookupDone = [&](TWSocket*, uint16_t) { called = true; };
  s->DnsLookup("localhost");
  delete s;
  RunFor(200);
  EXPECT_FALSE(called);
}

TEST(WSocketConnect, RefusedGives10061AndClosesItself) {
  TWSocket c;
  bool connected = false;
  int error = -1;
  std::vector<int> closed;
  c.OnSessionClosed = [&](TWSocket*, uint16_t e) { closed.push_back(e); };
  ConnectTo(c, FreeLoopbackPort(), connected, error);
  EXPECT_FALSE(connected);  // never inside Connect
  ASSERT_TRUE(RunUntil([&] { return connected; }));
  EXPECT_EQ(error, 10061);
  EXPECT_EQ(c.State(), wsClosed);
  EXPECT_EQ(c.HSocket(), INVALID_SOCKET);
  ASSERT_EQ(closed.size(), 1u);  // the self-close reports the connect error
  EXPECT_EQ(closed[0], 10061);
  // Service name port and reuse of the object after the failure.
  c.SetPort("ftp");
  EXPECT_NO_THROW(c.Connect());
  c.Abort();
}

// One port on three loopback addresses: 127.0.0.1 takes connections, ::1
// refuses them, and 127.0.0.2 swallows them (its backlog is full, so the
// kernel drops the handshake, as a route into nowhere would).
class AddressesOnOnePort {
 public:
  AddressesOnOnePort() {
    working_ = ListenOn("127.0.0.1", 0, 5);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(working_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
    swallowing_ = ListenOn("127.0.0.2", port_, 0);
    for (int& filler : fillers_) {
      filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in to = Loopback("127.0.0.2", port_);
      connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
  }
  ~AddressesOnOnePort() {
    for (int fd : fillers_) close(fd);
    close(swallowing_);
    close(working_);
  }
  int port() const { return port_; }

 private:
  static sockaddr_in Loopback(const char* address, int port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &at.sin_addr);
    return at;
  }
  static int ListenOn(const char* address, int port, int backlog) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = Loopback(address, port);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << address;
    EXPECT_EQ(listen(fd, backlog), 0);
    return fd;
  }

  int working_ = -1;
  int swallowing_ = -1;
  int fillers_[2] = {-1, -1};
  int port_ = 0;
};

// A connect given several addresses goes on past one that refuses at once
// and past one that never answers (after its attempt's time limit), and
// reports one outcome: the first success, or the last failure. The last
// address has a time limit too.
TEST(WSocketConnect, TriesEachAddressInTurn) {
  AddressesOnOnePort addresses;
  struct Case {
    const char* name;
    std::vector<std::string> list;
    int error;
    std::string connected_to;
  };
  const Case cases[] = {
      {.name = "swallowed, refused, then working", .list = {"127.0.0.2", "::1", "127.0.0.1"}, .error = 0,
       .connected_to = "127.0.0.1"},
      {.name = "every address refuses", .list = {"::1", "127.0.0.3"}, .error = 10061, .connected_to = "127.0.0.3"},
      {.name = "the last one swallows", .list = {"::1", "127.0.0.2"}, .error = 10060, .connected_to = "127.0.0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWSocket s;
    s.AddressAttemptTimeout = 300;
    s.ConnectTimeout = 600;
    s.SetAddrList(c.list);
    s.SetPort(std::to_string(addresses.port()));
    std::vector<int> outcomes;
    s.OnSessionConnected = [&](TWSocket*, uint16_t e) { outcomes.push_back(e); };
    // The swallowed attempt's limit passes as soon as it runs.
    TestClock clock;
    clock.AdvanceWhile([&] { return s.State() == wsConnecting && s.Addr() == "127.0.0.2"; }, 300);
    s.Connect();
    ASSERT_TRUE(RunUntil([&] { return !outcomes.empty(); }));
    clock.Advance(700);  // past any limit of an attempt that was wrongly left running
    RunFor(50);
    EXPECT_EQ(outcomes, std::vector<int>{c.error});
    EXPECT_EQ(s.Addr(), c.connected_to);
    if (c.error == 0) {
      EXPECT_EQ(s.GetPeerAddr(), c.connected_to);
    }
    s.Abort();
  }
}

TEST(WSocketConnect, CloseInsideFailedConnectHandler) {
  TWSocket c;
  std::vector<int> closed;
  c.OnSessionClosed = [&](TWSocket*, uint16_t e) { closed.push_back(e); };
  bool done = false;
  c.SetAddr("127.0.0.1");
  c.SetPort(std::to_string(FreeLoopbackPort()));
  c.OnSessionConnected = [&](TWSocket* s, uint16_t e) {
    EXPECT_EQ(e, 10061);
    s->Close();
    done = true;
  };
  c.Connect();
  ASSERT_TRUE(RunUntil([&] { return done; }));
  RunFor(50);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0], 0);
}

TEST(WSocketConnect, PreparationErrorsThrow) {
  TWSocket c;
  EXPECT_THROW(c.Connect(), ESocketException);  // no address
  c.SetAddr("127.0.0.1");
  c.SetPort("no-such-service-xyz");
  EXPECT_THROW(c.Connect(), ESocketException);
  EXPECT_EQ(c.State(), wsClosed);
}

// A client and the accepted end of a Server, over loopback. Both ends take
// their handlers before the connect starts: the accepted end raises
// OnDataSent once as soon as it is attached.
class WSocketTransfer : public ::testing::Test {
 protected:
  // Starts `from` connecting to the server; its OnSessionConnected is taken
  // over to record the outcome in `connected` and `connect_error`.
  void StartConnecting(TWSocket& from) { ConnectTo(from, server.port, connected, connect_error); }
  void StartConnecting() { StartConnecting(client); }
  // Connects `client` and runs the loop until both ends are attached.
  [[nodiscard]] bool ConnectAndAccept() {
    StartConnecting();
    return RunUntil([&] { return connected && server.accepted; });
  }

  Server server;
  TWSocket client;
  bool connected = false;
  int connect_error = -1;
};

TEST_F(WSocketTransfer, RoundTripPacedByDataSent) {
  const std::string payload = Pattern(4 * 1024 * 1024 + 123, 1);
  Collector received;
  int server_data_sent = 0;
  server.conn.OnDataSent = [&](TWSocket*, uint16_t e) {
    EXPECT_EQ(e, 0);
    ++server_data_sent;
  };
  received.Attach(server.conn);

  size_t sent = 0;
  bool in_send = false;
  int data_sent_events = 0;
  client.LingerOnOff = wsLingerOff;
  client.OnDataSent = [&](TWSocket* s, uint16_t e) {
    EXPECT_FALSE(in_send) << "OnDataSent raised inside Send";
    EXPECT_EQ(e, 0);
    ++data_sent_events;
    if (sent >= payload.size()) return;
    size_t n = std::min<size_t>(100000, payload.size() - sent);
    in_send = true;
    EXPECT_EQ(s->Send(payload.data() + sent, static_cast<int>(n)), static_cast<int>(n));
    in_send = false;
    sent += n;
  };
  ASSERT_TRUE(ConnectAndAccept());
  EXPECT_EQ(connect_error, 0);
  EXPECT_EQ(client.State(), wsConnected);
  EXPECT_EQ(client.GetPeerAddr(), "127.0.0.1");
  int sndbuf = 0, len = sizeof sndbuf;
  EXPECT_EQ(client.GetSockOpt(SOL_SOCKET, SO_SNDBUF, &sndbuf, &len), 0);
  EXPECT_GT(sndbuf, 0);
  ASSERT_TRUE(RunUntil([&] { return received.data.size() >= payload.size(); }, 20000));
  EXPECT_TRUE(received.data == payload);
  EXPECT_EQ(server.conn.State(), wsConnected);
  EXPECT_EQ(server_data_sent, 1);  // once after Dup, nothing queued
  EXPECT_GE(data_sent_events, static_cast<int>(payload.size() / 100000));

  // Client closes: OnSessionClosed inside Close, the server sees an orderly close.
  int client_closed = 0;
  client.OnSessionClosed = [&](TWSocket* s, uint16_t e) {
    ++client_closed;
    EXPECT_EQ(e, 0);
    EXPECT_EQ(s->State(), wsClosed);
  };
  client.Close();
  EXPECT_EQ(client_closed, 1);
  EXPECT_EQ(client.State(), wsClosed);
  EXPECT_EQ(client.LingerOnOff, wsLingerOn);  // settings back to defaults
  EXPECT_EQ(client.Addr(), "127.0.0.1");      // address stays
  client.Close();
  EXPECT_EQ(client_closed, 1);
  ASSERT_TRUE(RunUntil([&] { return received.closed > 0; }));
  EXPECT_EQ(received.close_error, 0);
  EXPECT_EQ(server.conn.State(), wsClosed);
  RunFor(50);
  EXPECT_EQ(client_closed, 1);
  EXPECT_EQ(received.closed, 1);
}

TEST_F(WSocketTransfer, DataThenPeerCloseInThatOrder) {
  const std::string text = "hello, this is the last word\r\n";
  server.conn.OnDataSent = [&](TWSocket* s, uint16_t) {
    if (s->State() != wsConnected) return;
    s->SendStr(text);
    s->OnDataSent = [](TWSocket* s2, uint16_t) { s2->Close(); };
  };
  Collector got;
  got.Attach(client, 3);  // small reads: OnDataAvailable must come again and again
  StartConnecting();
  ASSERT_TRUE(RunUntil([&] { return got.closed > 0; }));
  EXPECT_EQ(got.data, text);
  EXPECT_EQ(got.close_error, 0);
  EXPECT_FALSE(got.data_after_close);
  EXPECT_EQ(client.State(), wsClosed);
  RunFor(50);
  EXPECT_EQ(got.closed, 1);
}

TEST_F(WSocketTransfer, PeerResetGives10054) {
  int server_closed = 0;
  server.conn.OnSessionClosed = [&](TWSocket*, uint16_t) { ++server_closed; };
  Collector got;
  got.Attach(client);
  ASSERT_TRUE(ConnectAndAccept());
  // The peer resets: SO_LINGER {on, 0} and close() without a shutdown first.
  int fd = dup(server.conn.HSocket());
  server.conn.Abort();
  EXPECT_EQ(server_closed, 0);  // Abort raises nothing
  linger li{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &li, sizeof li);
  close(fd);
  ASSERT_TRUE(RunUntil([&] { return got.closed > 0; }));
  EXPECT_EQ(got.close_error, 10054);
}

TEST_F(WSocketTransfer, CloseDeliversALargeQueuedSend) {
  const std::string payload = Pattern(50 * 1024 * 1024, 7);  // a 50 MB upload
  Collector received;
  received.Attach(server.conn);
  ASSERT_TRUE(ConnectAndAccept());
  client.LingerOnOff = wsLingerOff;
  client.LingerTimeout = 10;
  client.SetLingerOption();
  int closed = 0;
  client.OnSessionClosed = [&](TWSocket*, uint16_t e) {
    ++closed;
    EXPECT_EQ(e, 0);
  };
  bool data_sent = false;
  client.OnDataSent = [&](TWSocket*, uint16_t) { data_sent = true; };
  RunFor(20);
  data_sent = false;
  EXPECT_EQ(client.Send(payload.data(), static_cast<int>(payload.size())), static_cast<int>(payload.size()));
  client.Close();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(client.State(), wsClosed);
  ASSERT_TRUE(RunUntil([&] { return received.closed > 0 && socket_close::ClosesInBackground() == 0; }, 30000));
  EXPECT_EQ(received.close_error, 0);
  EXPECT_EQ(received.data.size(), payload.size());
  EXPECT_TRUE(received.data == payload);
  EXPECT_FALSE(data_sent);  // the closed connection raises nothing more
}

TEST_F(WSocketTransfer, SendWhenNotConnected) {
  EXPECT_EQ(client.Send("x", 1), -1);
  char b[4];
  EXPECT_EQ(client.Receive(b, 4), -1);
  EXPECT_EQ(client.Receive(b, 0), 0);
  client.Close();  // closing a closed socket does nothing
  EXPECT_EQ(client.State(), wsClosed);
}

TEST_F(WSocketTransfer, ReceiveWithNothingWaitingGives10035) {
  ASSERT_TRUE(ConnectAndAccept());
  char b[16];
  EXPECT_EQ(client.Receive(b, sizeof b), -1);
  EXPECT_EQ(client.LastError(), 10035);
  client.Abort();
  EXPECT_EQ(client.State(), wsClosed);
}

TEST_F(WSocketTransfer, HandlerMayDestroyTheSocket) {
  server.conn.OnDataSent = [](TWSocket* s, uint16_t) {
    if (s->State() == wsConnected) {
      s->SendStr("abc");
      s->OnDataSent = nullptr;
    }
  };
  auto* c = new TWSocket;
  bool gone = false;
  c->OnDataAvailable = [&](TWSocket* s, uint16_t) {
    delete s;
    gone = true;
  };
  c->OnSessionClosed = [&](TWSocket*, uint16_t) { ADD_FAILURE() << "no event after destruction"; };
  StartConnecting(*c);
  ASSERT_TRUE(RunUntil([&] { return gone; }));
  RunFor(50);
}

TEST_F(WSocketTransfer, ShutdownBothWaysEndsTheSession) {
  Collector s_side;
  s_side.Attach(server.conn);
  Collector got;
  got.Attach(client);
  ASSERT_TRUE(ConnectAndAccept());
  client.Shutdown(2);
  EXPECT_NE(client.HSocket(), INVALID_SOCKET);  // the connection object stays
  ASSERT_TRUE(RunUntil([&] { return got.closed > 0 && s_side.closed > 0; }));
  EXPECT_EQ(s_side.close_error, 0);
}

TEST(WSocketListen, SocksServerRefusesListenAndSettersCheckState) {
  TWSocket s;
  s.SetSocksServer("  127.0.0.1 ");
  EXPECT_EQ(s.SocksServer(), "127.0.0.1");
  s.SetSocksPort(" 1080 ");
  EXPECT_EQ(s.SocksPort(), "1080");
  s.SetAddr("0.0.0.0");
  s.SetPort("0");
  try {
    s.Listen();
    ADD_FAILURE() << "Listen through SOCKS must fail";
  } catch (const ESocketException& e) {
    EXPECT_STREQ(e.what(), "Listening is not supported thru socks server");
  }
  s.SetSocksServer("");
  s.Listen();
  EXPECT_EQ(s.State(), wsListening);
  EXPECT_GT(LocalPort(s), 0);
  auto expect_msg = [](const std::function<void()>& f, const char* text) {
    try {
      f();
      ADD_FAILURE() << "expected " << text;
    } catch (const ESocketException& e) {
      EXPECT_STREQ(e.what(), text);
    }
  };
  expect_msg([&] { s.SetSocksServer("x"); }, "Can't change socks server if not closed");
  expect_msg([&] { s.SetSocksPort("1"); }, "Can't change socks port if not closed");
  expect_msg([&] { s.SetSocksLevel("4"); }, "Can't change socks level if not closed");
  s.SocksUsercode = "allowed";  // no state check
  int closed = 0;
  s.OnSessionClosed = [&](TWSocket*, uint16_t) { ++closed; };
  s.Close();
  EXPECT_EQ(closed, 1);
  s.SetSocksLevel("4A");
  EXPECT_EQ(s.SocksLevel(), "4A");
}

TEST(WSocketListen, PortInUseThrows) {
  TWSocket a, b;
  a.SetAddr("127.0.0.1");
  a.SetPort("0");
  a.Listen();
  b.SetAddr("127.0.0.1");
  b.SetPort(std::to_string(LocalPort(a)));
  EXPECT_THROW(b.Listen(), ESocketException);
  EXPECT_EQ(b.LastError(), 10048);
}

// ---- SOCKS against real servers ----

namespace {

// Whether OnSessionConnected came, and with which error.
struct ConnectOutcome {
  explicit ConnectOutcome(TWSocket& c) {
    c.OnSessionConnected = [this](TWSocket*, uint16_t e) {
      done = true;
      error = e;
    };
  }
  bool done = false;
  int error = -1;
};
// An echo target: answers every received chunk with "echo:" + chunk.
struct EchoTarget {
  Server server;
  EchoTarget() {
    server.conn.OnDataAvailable = [](TWSocket* s, uint16_t) {
      char buf[256];
      int n = s->Receive(buf, sizeof buf);
      if (n > 0) s->SendStr("echo:" + std::string(buf, n));
    };
  }
};

// Connects through the SOCKS server, sends "ping", expects "echo:ping".
void RoundTripThroughSocks(int socks_port, const std::string& level, const std::string& target_host,
                           const std::string& user = {}, const std::string& password = {}) {
  EchoTarget target;
  TWSocket c;
  UseSocksServer(c, socks_port);
  c.SetSocksLevel(level);
  if (!user.empty()) {
    c.SocksAuthentication = socksAuthenticateUsercode;
    c.SocksUsercode = user;
    c.SocksPassword = password;
  }
  Collector got;
  got.Attach(c);
  bool connected = false;
  int error = -1;
  c.SetAddr(target_host);
  c.SetPort(std::to_string(target.server.port));
  c.OnSessionConnected = [&](TWSocket* s, uint16_t e) {
    connected = true;
    error = e;
    if (e == 0) {
      EXPECT_EQ(s->State(), wsConnected);
      s->SendStr("ping");
    }
  };
  c.Connect();
  EXPECT_EQ(c.State(), wsConnecting);
  ASSERT_TRUE(RunUntil([&] { return connected; })) << "SOCKS " << level;
  ASSERT_EQ(error, 0) << WSocketErrorDesc(error);
  ASSERT_TRUE(RunUntil([&] { return got.data == "echo:ping"; })) << got.data;
  c.Close();
  EXPECT_EQ(got.closed, 1);
}
}  // namespace

TEST(WSocketSocks, Socks5ThroughMicrosocks) {
  SocksServer socks;
  ASSERT_EQ(socks.StartMicrosocks(), "");
  RoundTripThroughSocks(socks.port(), "5", "127.0.0.1");
}

TEST(WSocketSocks, Socks5WithPasswordThroughMicrosocks) {
  SocksServer socks;
  ASSERT_EQ(socks.StartMicrosocks("alice", "s3cret"), "");
  RoundTripThroughSocks(socks.port(), "5", "127.0.0.1", "alice", "s3cret");

  // A wrong password fails the connect with the SOCKS error, then closes.
  TWSocket c;
  UseSocksServer(c, socks.port());
  c.SocksAuthentication = socksAuthenticateUsercode;
  c.SocksUsercode = "alice";
  c.SocksPassword = "wrong";
  c.SetAddr("127.0.0.1");
  c.SetPort("9");
  ConnectOutcome outcome(c);
  c.Connect();
  ASSERT_TRUE(RunUntil([&] { return outcome.done; }));
  EXPECT_NE(outcome.error, 0);
  EXPECT_TRUE(outcome.error == wsock::kSocksAuthenticationFailed || outcome.error == wsock::kSocksProtocolError)
      << outcome.error;
  EXPECT_EQ(c.State(), wsClosed);
}

TEST(WSocketSocks, Socks5ThroughDanted) {
  SocksServer socks;
  ASSERT_EQ(socks.StartDanted(), "");
  RoundTripThroughSocks(socks.port(), "5", "127.0.0.1");
  RoundTripThroughSocks(socks.port(), "5", "localhost");  // the server resolves
}

TEST(WSocketSocks, Socks4And4AThroughDanted) {
  SocksServer socks;
  ASSERT_EQ(socks.StartDanted(), "");
  RoundTripThroughSocks(socks.port(), "4", "127.0.0.1");
  RoundTripThroughSocks(socks.port(), "4", "localhost");  // resolved locally for SOCKS 4
  RoundTripThroughSocks(socks.port(), "4A", "127.0.0.1");

  // Dante does not resolve SOCKS 4A names: it rejects the request (reply 91),
  // which exercises the failure end of the handshake against a real server.
  // The 4A name encoding itself is checked in socks_handshake_test.cpp.
  TWSocket c;
  UseSocksServer(c, socks.port());
  c.SetSocksLevel("4A");
  c.SetAddr("localhost");
  c.SetPort("21");
  ConnectOutcome outcome(c);
  std::vector<int> closed;
  c.OnSessionClosed = [&](TWSocket*, uint16_t e) { closed.push_back(e); };
  c.Connect();
  ASSERT_TRUE(RunUntil([&] { return outcome.done; }));
  EXPECT_EQ(outcome.error, wsock::kSocksRejectedOrFailed);
  EXPECT_EQ(c.State(), wsClosed);
  EXPECT_EQ(closed, std::vector<int>{wsock::kSocksRejectedOrFailed});
}

TEST(WSocketSocks, RefusedTargetThroughSocks5) {
  SocksServer socks;
  ASSERT_EQ(socks.StartMicrosocks(), "");
  TWSocket c;
  UseSocksServer(c, socks.port());
  c.SetAddr("127.0.0.1");
  c.SetPort(std::to_string(FreeLoopbackPort()));
  ConnectOutcome outcome(c);
  c.Connect();
  ASSERT_TRUE(RunUntil([&] { return outcome.done; }));
  EXPECT_NE(outcome.error, 0);
  EXPECT_EQ(c.State(), wsClosed);
}
