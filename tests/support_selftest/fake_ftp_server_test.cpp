// The fake server driven by plain sockets: defaults, scripted rows, split and
// delayed replies, uploads in both modes with the data-connection orderings
// tests rely on, and resets of either connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <optional>
#include <regex>

#include "tests/support/fake_ftp_server.h"
#include "tests/support/run_until.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using Server = FakeFtpServer;

// End of the first complete reply in text at or after from: the line that
// repeats the first line's code followed by a space.
std::optional<std::size_t> ReplyEnd(const std::string& text, std::size_t from) {
  // Walks line by line and ignores a last line that has no line feed yet. For "220-first\r\n220
  // second\r\n" from 0, the first line has '-' after its code and is passed over; the second
  // starts at 11, matches "220 " and gives 23, the offset just past its line feed.
  for (std::size_t start = from, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end - start >= 4 && text.compare(start, 3, text, from, 3) == 0 && text[start + 3] == ' ') return end + 1;
  }
  return std::nullopt;
}

// A control-connection client on a QTcpSocket that reads in the event loop
// the fake server shares.
class TestClient {
 public:
  // The constructor returns before the connection is made. Connecting and reading happen in the
  // event loop, so a test first sees the greeting when it waits, usually in NextReply.
  TestClient(Server& server) : server_(server) {
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { received_ += socket_.readAll().toStdString(); });
    socket_.connectToHost(QHostAddress::LocalHost, server.port());
  }

  void Send(const std::string& line) { socket_.write((line + "\r\n").c_str()); }

  // Waits up to two seconds for a complete reply and hands out just that one; later bytes stay for
  // the next call. On a timeout it returns a text with the unread bytes instead of throwing, so
  // the comparison in the test fails and shows what had arrived.
  std::string NextReply() {
    if (!server_.RunUntil([&] { return ReplyEnd(received_, consumed_).has_value(); }, 2000))
      return "<no reply; had \"" + received_.substr(consumed_) + "\">";
    std::size_t end = *ReplyEnd(received_, consumed_);
    std::string reply = received_.substr(consumed_, end - consumed_);
    consumed_ = end;
    return reply;
  }

  std::string Command(const std::string& line) {
    Send(line);
    return NextReply();
  }

  // Only looks at what has been read so far and does not run the event loop, so a caller that
  // expects silence must let time pass first.
  bool HasUnreadReply() const { return ReplyEnd(received_, consumed_).has_value(); }
  QTcpSocket& socket() { return socket_; }
  // Everything since the connection was made, including replies already handed out.
  const std::string& received() const { return received_; }

 private:
  Server& server_;
  QTcpSocket socket_;
  std::string received_;
  std::size_t consumed_ = 0;
};

// The port comes as two decimal bytes, high one first: "(127,0,0,1,156,64)" gives 156 * 256 + 64 =
// 40000. Returns 0 when the reply has no such address.
uint16_t PassivePort(const std::string& reply) {
  std::smatch match;
  if (!std::regex_search(reply, match, std::regex(R"(\(127,0,0,1,(\d+),(\d+)\))"))) return 0;
  return static_cast<uint16_t>(std::stoi(match[1]) * 256 + std::stoi(match[2]));
}

// The reverse of PassivePort: 40000 becomes "127,0,0,1,156,64".
std::string PortArgument(uint16_t port) {
  return "127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

// A raw non-blocking socket: unlike QTcpSocket it tells a reset (ECONNRESET)
// from an orderly close (end of stream).
class RawSocket {
 public:
  // Connects while the socket still blocks and switches it to non-blocking afterwards. The kernel
  // completes the handshake for a listening port, so this does not need the server, which shares
  // the thread, to accept first.
  explicit RawSocket(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~RawSocket() { ::close(fd_); }

  // Reads what is there; returns the errno of a failed read, -1 for end of
  // stream, 0 while the connection is open.
  int Poll() {
    char buffer[4096];
    // One read of at most 4096 bytes per call. A call that gets bytes returns 0, so an end or a
    // reset behind them shows up in a later call.
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
    if (got == 0) return -1;
    return got < 0 && errno != EAGAIN ? errno : 0;
  }
  // Writes as much as the kernel takes; returns the errno of a failure.
  int Write(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a broken connection into EPIPE instead of a signal that would
    // end the test program. Bytes the kernel does not take are not kept for later.
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return sent < 0 && errno != EAGAIN ? errno : 0;
  }

  std::string received;

 private:
  int fd_;
};

TEST(FakeFtpServerTest, DefaultRepliesCarryALoginThroughToQuit) {
  Server server;
  TestClient client(server);
  EXPECT_EQ(client.NextReply(), "220 Selvaron test server ready\r\n");
  EXPECT_EQ(client.Command("USER bob"), "331 Password required\r\n");
  EXPECT_EQ(client.Command("PASS secret"), "230 Logged in\r\n");
  EXPECT_EQ(client.Command("PWD"), "257 \"/\" is the current directory\r\n");
  EXPECT_EQ(client.Command("XYZZY"), "502 Command not implemented\r\n");
  EXPECT_EQ(client.Command("QUIT"), "221 Goodbye\r\n");
  // The server notices the end of the connection in the event loop, so the test has to wait for
  // it.
  EXPECT_TRUE(server.RunUntil([&] { return server.ControlClosed(); }));
  EXPECT_THAT(server.Transcript(), ElementsAre("USER bob", "PASS secret", "PWD", "XYZZY", "QUIT"));
  EXPECT_THAT(server.Problems(), IsEmpty());
}

TEST(FakeFtpServerTest, ScriptRowsComeFirstInOrderAndMismatchesAreReported) {
  Server server;
  server.On("PWD", "257 \"/home\"\r\n");
  server.Expect("USER bob", "331 Who are you?\r\n");
  server.Expect("PASS *", "530 No\r\n");
  server.Expect("CWD never", "250 Unused\r\n");
  TestClient client(server);
  client.NextReply();
  EXPECT_EQ(client.Command("USER bob"), "331 Who are you?\r\n");
  EXPECT_EQ(client.Command("PASS anything"), "530 No\r\n");
  EXPECT_EQ(client.Command("PWD"), "500 Unexpected command\r\n");
  // A command that does not match leaves the expected row in place. The same row is therefore
  // reported twice, as a mismatch and as not received, and still answers when "CWD never" comes
  // below.
  EXPECT_THAT(server.Problems(), ElementsAre("expected \"CWD never\", got \"PWD\"", "never received \"CWD never\""));
  EXPECT_EQ(client.Command("CWD never"), "250 Unused\r\n");
  EXPECT_EQ(client.Command("PWD"), "257 \"/home\"\r\n") << "per-verb override once the script is used up";
}

TEST(FakeFtpServerTest, SplitRepliesLeaveInPartsWithTheirPauses) {
  // The offsets 5 and 11 cut the greeting into "220-f", "irst\r\n" and "220 second\r\n", with a
  // pause of 60 ms before the second and the third part.
  Server server({.banner = {.bytes = "220-first\r\n220 second\r\n", .splits = {5, 11}, .delay_ms = 60}});
  TestClient client(server);
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(server.RunUntil([&] { return !client.received().empty(); }));
  EXPECT_EQ(client.received(), "220-f") << "the first part alone, before the first pause";
  EXPECT_EQ(client.NextReply(), "220-first\r\n220 second\r\n");
  // Two pauses make 120 ms; the 10 ms of slack allow for coarse timers and for the clock starting
  // a little late.
  EXPECT_GE(clock.elapsed(), 110);
}

TEST(FakeFtpServerTest, RawBytesAreSentUnchanged) {
  // The explicit length of 19 keeps the bytes after the nul, where a plain C string would end. The
  // text also has a bare line feed and a line of 5000 characters, and is still one reply, since
  // only its last line starts with "200 ".
  const std::string odd = std::string("200-bare\nnul\0here\r\n", 19) + std::string(5000, 'L') + "\r\n200 end\r\n";
  Server server;
  server.On("NOOP", odd);
  TestClient client(server);
  client.NextReply();
  EXPECT_EQ(client.Command("NOOP"), odd);
}

struct PassiveCase {
  const char* name;
  Server::FinalReply final_when;
};

class FakeFtpPassiveUpload : public testing::TestWithParam<PassiveCase> {};

// The data connection is opened before STOR is sent, and its handshake finishes in the event loop
// while the test waits for the 150.
TEST_P(FakeFtpPassiveUpload, ReceivesTheBytesAndSendsTheFinalReplyWhenAsked) {
  Server server;
  server.On("STOR", {.bytes = "150 Go ahead\r\n", .transfer = Server::Transfer{.final_when = GetParam().final_when}});
  TestClient client(server);
  client.NextReply();
  std::string pasv = client.Command("PASV");
  ASSERT_THAT(pasv, HasSubstr("227 Entering Passive Mode (127,0,0,1,"));
  QTcpSocket data;
  data.connectToHost(QHostAddress::LocalHost, PassivePort(pasv));
  EXPECT_EQ(client.Command("STOR up.bin"), "150 Go ahead\r\n");
  const std::string payload(20000, 'u');
  data.write(payload.data(), static_cast<qint64>(payload.size()));
  ASSERT_TRUE(server.RunUntil([&] { return server.ReceivedData().size() == payload.size(); }));

  bool final_before_close = GetParam().final_when == Server::FinalReply::BeforeDataClosed;
  // Leaves time for a final reply to arrive while the data connection is still open: there must be
  // one for BeforeDataClosed and none for AfterDataClosed.
  RunFor(50);
  EXPECT_EQ(client.HasUnreadReply(), final_before_close);
  data.disconnectFromHost();
  // Holds for both cases: the reply is either already waiting unread or follows the close.
  EXPECT_EQ(client.NextReply(), "226 Transfer complete\r\n");
  EXPECT_EQ(server.ReceivedData(), payload);
  EXPECT_THAT(server.Problems(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    FinalReply, FakeFtpPassiveUpload,
    testing::Values(PassiveCase{.name = "AfterDataClosed", .final_when = Server::FinalReply::AfterDataClosed},
                    PassiveCase{.name = "BeforeDataClosed", .final_when = Server::FinalReply::BeforeDataClosed}),
    [](const auto& info) { return std::string(info.param.name); });

struct ActiveCase {
  const char* name;
  Server::DataConnect connect;
  bool connection_before_preliminary;
};

// Each case tells when the server is to connect and whether that connection must be there in the
// middle of the 150.
class FakeFtpActiveUpload : public testing::TestWithParam<ActiveCase> {};

TEST_P(FakeFtpActiveUpload, ConnectsToThePortAddressWhenAsked) {
  Server server;
  // The pause inside the 150 leaves time to see on which side of it the
  // server connects.
  server.On("STOR", {.bytes = "150 Connecting\r\n", .splits = {3}, .delay_ms = 100,
                     .transfer = Server::Transfer{.connect = GetParam().connect}});
  TestClient client(server);
  client.NextReply();
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
  EXPECT_EQ(client.Command("PORT " + PortArgument(listener.serverPort())), "200 PORT command successful\r\n");
  // Marks where the answer to STOR begins, so the wait below ends with its first bytes and not
  // with earlier replies.
  std::size_t before_stor = client.received().size();
  client.Send("STOR up.bin");
  ASSERT_TRUE(server.RunUntil([&] { return client.received().size() > before_stor; }));
  // The first part, "150", has arrived and the rest follows about 100 ms later, so this look after
  // 30 ms falls inside the pause.
  RunFor(30);
  EXPECT_EQ(listener.hasPendingConnections(), GetParam().connection_before_preliminary);
  EXPECT_EQ(client.NextReply(), "150 Connecting\r\n");
  ASSERT_TRUE(server.RunUntil([&] { return listener.hasPendingConnections(); }));

  QTcpSocket* data = listener.nextPendingConnection();
  data->write("active bytes");
  data->disconnectFromHost();
  EXPECT_EQ(client.NextReply(), "226 Transfer complete\r\n");
  EXPECT_EQ(server.ReceivedData(), "active bytes");
  // The port is picked by the system and differs from run to run, so the masked transcript is
  // compared.
  EXPECT_THAT(server.MaskedTranscript(), ElementsAre("PORT *", "STOR up.bin"));
  EXPECT_THAT(server.Problems(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(DataConnect, FakeFtpActiveUpload,
                         testing::Values(ActiveCase{.name = "BeforePreliminary",
                                                    .connect = Server::DataConnect::BeforePreliminary,
                                                    .connection_before_preliminary = true},
                                         ActiveCase{.name = "AfterPreliminary",
                                                    .connect = Server::DataConnect::AfterPreliminary,
                                                    .connection_before_preliminary = false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FakeFtpServerTest, NeverConnectingLeavesTheTransferHanging) {
  Server server;
  server.On("STOR", {.bytes = "150 Connecting\r\n", .transfer = Server::Transfer{.connect = Server::DataConnect::Never}});
  TestClient client(server);
  client.NextReply();
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
  client.Command("PORT " + PortArgument(listener.serverPort()));
  EXPECT_EQ(client.Command("STOR up.bin"), "150 Connecting\r\n");
  // Absence can only be checked by waiting: neither a connection nor a final reply may turn up in
  // this time.
  RunFor(100);
  EXPECT_FALSE(listener.hasPendingConnections());
  EXPECT_FALSE(client.HasUnreadReply());
}

TEST(FakeFtpServerTest, ResetAfterAReplyDeliversTheReplyThenRst) {
  Server server;
  server.On("USER", {.bytes = "421 Going away\r\n", .after = Server::After::Reset});
  RawSocket client(server.port());
  // Waits for the greeting first, so that the bytes and the error seen later belong to the answer
  // to USER.
  ASSERT_TRUE(server.RunUntil([&] { client.Poll(); return client.received.size() > 0; }));
  client.Write("USER bob\r\n");
  int error = 0;
  // An orderly end would stop this wait too, with -1; the check below tells the two apart.
  ASSERT_TRUE(server.RunUntil([&] { return (error = client.Poll()) != 0; }));
  EXPECT_EQ(error, ECONNRESET);
  EXPECT_THAT(client.received, HasSubstr("421 Going away\r\n"));
}

TEST(FakeFtpServerTest, CloseAfterAReplyIsAnOrderlyEndOfStream) {
  Server server({.banner = {.bytes = "421 Too many users\r\n", .after = Server::After::Close}});
  RawSocket client(server.port());
  int end = 0;
  // Stops on -1 as well as on an errno, so a reset in place of a close would fail the next check
  // rather than time out.
  ASSERT_TRUE(server.RunUntil([&] { return (end = client.Poll()) != 0; }));
  EXPECT_EQ(end, -1);
  EXPECT_EQ(client.received, "421 Too many users\r\n");
}

TEST(FakeFtpServerTest, DataResetMidUploadThenFinalReply) {
  Server server;
  server.On("STOR", {.bytes = "150 Go\r\n",
                     .transfer = Server::Transfer{.final_reply = "426 Connection lost\r\n", .reset_data_after = 1000}});
  TestClient client(server);
  client.NextReply();
  std::string pasv = client.Command("EPSV");
  std::smatch port;
  // The EPSV reply gives the port alone, between the third and the fourth bar, as in
  // "(|||40000|)".
  ASSERT_TRUE(std::regex_search(pasv, port, std::regex(R"(\|\|\|(\d+)\|)"))) << pasv;
  RawSocket data(static_cast<uint16_t>(std::stoi(port[1])));
  EXPECT_EQ(client.Command("STOR big.bin"), "150 Go\r\n");
  const std::string chunk(16 * 1024, 'd');
  int error = 0;
  // Keeps sending until the reset shows. Either call may meet it first, and a later write on the
  // broken connection gives EPIPE, so both errors are accepted below.
  ASSERT_TRUE(server.RunUntil([&] { return (error = data.Write(chunk)) != 0 || (error = data.Poll()) > 0; }));
  EXPECT_THAT(error, testing::AnyOf(ECONNRESET, EPIPE));
  EXPECT_EQ(client.NextReply(), "426 Connection lost\r\n");
  // Data arrives in blocks, so the server may have read past the 1000 bytes at which it resets;
  // the exact count is not fixed.
  EXPECT_GE(server.ReceivedData().size(), 1000u);
}

}  // namespace
