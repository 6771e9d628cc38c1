// Opening the control connection when there is nothing to talk to: a host
// that does not resolve, a port nobody listens on, and an abort during the
// look-up. Each ends in one completion with the Winsock number and the
// socket-failure text.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <algorithm>

#include "ftp/ftp_client.h"
#include "tests/ftp/client_probe.h"

namespace {

// A loopback port that was free a moment ago and has no listener now.
std::string ClosedPort() {
  QTcpServer server;
  EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  return std::to_string(server.serverPort());
}

TEST(ConnectionFailure, UnresolvableHost) {
  TFtpClient c;
  ClientProbe probe(c);
  c.SetHostName("no-such-host.invalid");
  c.OpenAsync();
  ASSERT_TRUE(probe.WaitForDone(1, 15000));
  EXPECT_EQ(probe.OnlyDone().request, ftpOpenAsync);
  EXPECT_EQ(probe.OnlyDone().error, 11001);
  EXPECT_EQ(c.RequestResult(), 500);
  EXPECT_EQ(c.ReplyCode(), 500);
  EXPECT_EQ(c.ErrorMessage(), "500 Host not found (Winsock error #11001)");
  EXPECT_EQ(c.LastResponse(), c.ErrorMessage());
  EXPECT_EQ(c.State(), ftpReady);
}

TEST(ConnectionFailure, RefusedPort) {
  TFtpClient c;
  ClientProbe probe(c);
  c.SetHostName("127.0.0.1");
  c.SetPort(ClosedPort());
  c.OpenAsync();
  EXPECT_TRUE(probe.done.empty()) << "completion raised inside the call";
  ASSERT_TRUE(probe.WaitForDone());
  EXPECT_EQ(probe.OnlyDone().error, 10061);
  EXPECT_EQ(c.ErrorMessage(), "500 Connection refused (Winsock error #10061)");
  EXPECT_EQ(c.State(), ftpReady);
  EXPECT_FALSE(c.Connected());
  // No session was ever established, so there is no session to close.
  EXPECT_EQ(std::count(probe.events.begin(), probe.events.end(), "closed 0"), 0);
  // The state moves through the look-up and the wait for the welcome.
  EXPECT_EQ(probe.states.front(), ftpDnsLookup);
  EXPECT_EQ(probe.states.back(), ftpReady);
}

TEST(ConnectionFailure, ErrorMessageKeepsTheFirstFailure) {
  TFtpClient c;
  ClientProbe probe(c);
  c.SetHostName("127.0.0.1");
  c.SetPort(ClosedPort());
  c.OpenAsync();
  ASSERT_TRUE(probe.WaitForDone(1));
  c.SetHostName("no-such-host.invalid");
  c.OpenAsync();
  ASSERT_TRUE(probe.WaitForDone(2, 15000));
  EXPECT_EQ(c.ErrorMessage(), "500 Connection refused (Winsock error #10061)");
  EXPECT_EQ(c.LastResponse(), "500 Host not found (Winsock error #11001)");
}

TEST(ConnectionFailure, AbortDuringLookup) {
  TFtpClient c;
  ClientProbe probe(c);
  c.SetHostName("no-such-host.invalid");
  c.OpenAsync();
  ASSERT_EQ(c.State(), ftpDnsLookup);
  c.AbortAsync();
  EXPECT_EQ(c.State(), ftpReady);
  ASSERT_TRUE(probe.WaitForDone());
  EXPECT_EQ(probe.OnlyDone().error, 10004);
  EXPECT_EQ(c.LastResponse(), "500 Interrupted system call (Winsock error #10004)");
  EXPECT_FALSE(c.Connected());
}

TEST(ConnectionFailure, EmptyHostThrowsOutOfOpen) {
  TFtpClient c;
  ClientProbe probe(c);
  EXPECT_ANY_THROW(c.OpenAsync());
  EXPECT_EQ(c.State(), ftpDnsLookup);  // until an abort
  c.AbortAsync();
  EXPECT_EQ(c.State(), ftpReady);
}

}  // namespace
