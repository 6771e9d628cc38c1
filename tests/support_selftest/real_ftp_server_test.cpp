// Each real server kind starts, lets the test user in, takes an upload in
// either mode into its root folder, and is gone once the fixture is.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

#include "tests/support/data_mode.h"
#include "tests/support/real_ftp_server.h"

namespace {

// Bounds each single blocking wait, not a whole reply or test: ReadReply starts a fresh wait
// whenever it needs more bytes.
constexpr int kWaitMs = 5000;

// Blocking on purpose: the server is another process, so nothing in this
// thread's event loop needs to run while the test waits for it.
class BlockingFtpClient {
 public:
  // Takes the greeting at once, or the first Send would return it as the reply to its own command.
  // A failed connection leaves the greeting empty, which the caller has to check.
  explicit BlockingFtpClient(uint16_t port) {
    control_.connectToHost("127.0.0.1", port);
    greeting_ = control_.waitForConnected(kWaitMs) ? ReadReply() : "";
  }

  const std::string& greeting() const { return greeting_; }

  // Replies are matched to commands by order alone. After a call with wait_for_reply false, the
  // caller must collect the reply through ReadReply before the next Send.
  std::string Send(const std::string& command, bool wait_for_reply = true) {
    control_.write((command + "\r\n").c_str());
    // No event loop runs to push the bytes out later, and a caller that skips the reply may not
    // touch this socket again for a while.
    control_.flush();
    return wait_for_reply ? ReadReply() : "";
  }

  // The whole reply, continuation lines included.
  std::string ReadReply() {
    std::string reply;
    // Lines already buffered are checked first, because one read may bring in two replies and
    // waiting for new bytes would then stall.
    while (control_.canReadLine() || control_.waitForReadyRead(kWaitMs)) {
      while (control_.canReadLine()) {
        std::string line = control_.readLine().toStdString();
        reply += line;
        // The last line repeats the first line's code, followed by a space. With "220-Hello" then
        // "220 Ready", the first fails on '-' and the second ends the reply; a one-line reply is
        // compared with itself.
        if (line.size() >= 4 && reply.compare(0, 3, line, 0, 3) == 0 && line[3] == ' ') return reply;
      }
    }
    // On timeout or a closed connection the partial text is kept, so a failed expectation shows
    // what did arrive.
    return reply + "<no complete reply>";
  }

 private:
  QTcpSocket control_;
  std::string greeting_;
};

// The last two numbers are the port's high and low bytes: "(127,0,0,1,195,80)" gives 195 * 256 +
// 80 = 50000. Without an address the result is 0.
uint16_t PassivePort(const std::string& reply) {
  std::smatch match;
  std::regex address(R"(\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\))");
  if (!std::regex_search(reply, match, address)) return 0;
  return static_cast<uint16_t>(std::stoi(match[5]) * 256 + std::stoi(match[6]));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool AcceptsConnections(uint16_t port) {
  QTcpSocket probe;
  probe.connectToHost("127.0.0.1", port);
  return probe.waitForConnected(1000);
}

// Opens the data connection for the next transfer command, in either mode.
class DataConnection {
 public:
  // Must run before the transfer command, which needs a data endpoint already agreed. Failures are
  // recorded with EXPECT, since gtest's ASSERT macros cannot be used in a constructor.
  DataConnection(BlockingFtpClient& client, DataMode mode) : mode_(mode) {
    if (IsPassive(mode)) {
      std::string pasv = client.Send("PASV");
      EXPECT_EQ(pasv.substr(0, 3), "227") << pasv;
      socket_.connectToHost("127.0.0.1", PassivePort(pasv));
      EXPECT_TRUE(socket_.waitForConnected(kWaitMs)) << pasv;
    } else {
      // Port 0 lets the system pick a free one. Listening starts before PORT is sent, so the
      // server can connect as soon as it knows the address.
      EXPECT_TRUE(listener_.listen(QHostAddress::LocalHost, 0));
      uint16_t port = listener_.serverPort();
      std::string reply = client.Send("PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256));
      EXPECT_EQ(reply.substr(0, 3), "200") << reply;
    }
  }

  // Call once the transfer command has been sent.
  bool Upload(const std::string& bytes) {
    QTcpSocket* socket = &socket_;
    if (mode_ == DataMode::Active) {
      // In active mode the server opens the connection, so it is accepted only here. The listener
      // owns the accepted socket.
      if (!listener_.waitForNewConnection(kWaitMs)) return false;
      socket = listener_.nextPendingConnection();
    }
    socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    // Pending bytes are still written before the close, and that close marks the end of the file.
    socket->disconnectFromHost();
    // The state is tested first because waitForDisconnected returns false on a socket that is
    // already unconnected.
    return socket->state() == QAbstractSocket::UnconnectedState || socket->waitForDisconnected(kWaitMs);
  }

 private:
  DataMode mode_;
  QTcpSocket socket_;
  QTcpServer listener_;
};

class RealFtpServerUpload : public testing::TestWithParam<std::tuple<FtpServerKind, DataMode>> {};

TEST_P(RealFtpServerUpload, LogsInAndStoresTheBytesUnderRoot) {
  auto [kind, mode] = GetParam();
  RealFtpServer server(kind);
  SCOPED_TRACE(server.Describe());
  BlockingFtpClient client(server.port());
  ASSERT_EQ(client.greeting().substr(0, 3), "220") << client.greeting();
  EXPECT_EQ(client.Send("USER " + server.user()).substr(0, 3), "331");
  ASSERT_EQ(client.Send("PASS " + server.password()).substr(0, 3), "230");
  ASSERT_EQ(client.Send("TYPE I").substr(0, 3), "200");

  DataConnection data(client, mode);
  // STOR brings two replies, one before and one after the data, so both are read once the upload
  // is over.
  client.Send("STOR upload.bin", /*wait_for_reply=*/false);
  // Line ends and a NUL show that binary mode stores bytes unchanged.
  const std::string payload = std::string("line one\r\nline two\n\0tail\r", 25) + std::string(3000, 'x');
  ASSERT_TRUE(data.Upload(payload));
  std::string preliminary = client.ReadReply();
  // 150, or 125 where the server found the data connection already open.
  EXPECT_EQ(preliminary.substr(0, 1), "1") << preliminary;
  std::string final_reply = client.ReadReply();
  EXPECT_EQ(final_reply.substr(0, 3), "226") << final_reply;

  // Read only after the final reply, when the server has reported the transfer complete.
  EXPECT_EQ(ReadFile(server.root() + "/upload.bin"), payload);
  EXPECT_EQ(client.Send("QUIT").substr(0, 3), "221");
}

INSTANTIATE_TEST_SUITE_P(KindsAndModes, RealFtpServerUpload,
                         testing::Combine(testing::ValuesIn(AllFtpServerKinds()),
                                          testing::Values(DataMode::Passive, DataMode::Active)),
                         [](const auto& info) {
                           return FtpServerKindName(std::get<0>(info.param)) +
                                  "_" + DataModeName(std::get<1>(info.param));
                         });

class RealFtpServerTest : public testing::TestWithParam<FtpServerKind> {};

TEST_P(RealFtpServerTest, InstancesAreIndependentAndStopWithTheFixture) {
  // Declared outside the block so the port can be probed after both servers are destroyed.
  uint16_t first_port;
  {
    RealFtpServer first(GetParam());
    RealFtpServer second(GetParam());
    first_port = first.port();
    EXPECT_NE(first.port(), second.port());
    EXPECT_NE(first.root(), second.root());
    EXPECT_TRUE(AcceptsConnections(first.port()));
  }
  EXPECT_FALSE(AcceptsConnections(first_port));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RealFtpServerTest, testing::ValuesIn(AllFtpServerKinds()),
                         [](const auto& info) { return FtpServerKindName(info.param); });

TEST(RealFtpServerStartTest, MissingServerFilesAreReportedWithTheFix) {
  const char* saved = std::getenv("SELVARON_FTP_SERVERS");
  // Copied because setenv may invalidate the pointer from getenv.
  std::string previous = saved ? saved : "";
  ::setenv("SELVARON_FTP_SERVERS", "/nonexistent/selvaron-servers", 1);
  try {
    RealFtpServer server(FtpServerKind::Proftpd);
    ADD_FAILURE() << "started without its files";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("unpack-ftp-servers.sh"), std::string::npos) << error.what();
  }
  // The environment is shared by the whole process, so later tests need the old value back; a
  // variable that was unset is removed rather than left empty.
  if (saved) ::setenv("SELVARON_FTP_SERVERS", previous.c_str(), 1);
  else ::unsetenv("SELVARON_FTP_SERVERS");
}

}  // namespace
