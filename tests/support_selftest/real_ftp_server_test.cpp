// Each real server kind starts, lets the test user in, takes a passive-mode
// upload into its root folder, and is gone once the fixture is.
#include <gtest/gtest.h>

#include <QTcpSocket>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

#include "tests/support/real_ftp_server.h"

namespace {

constexpr int kWaitMs = 5000;

// Blocking on purpose: the server is another process, so nothing in this
// thread's event loop needs to run while the test waits for it.
class BlockingFtpClient {
 public:
  explicit BlockingFtpClient(uint16_t port) {
    control_.connectToHost("127.0.0.1", port);
    greeting_ = control_.waitForConnected(kWaitMs) ? ReadReply() : "";
  }

  const std::string& greeting() const { return greeting_; }

  std::string Send(const std::string& command) {
    control_.write((command + "\r\n").c_str());
    control_.flush();
    return ReadReply();
  }

  // The whole reply, continuation lines included.
  std::string ReadReply() {
    std::string reply;
    while (control_.canReadLine() || control_.waitForReadyRead(kWaitMs)) {
      while (control_.canReadLine()) {
        std::string line = control_.readLine().toStdString();
        reply += line;
        if (line.size() >= 4 && reply.compare(0, 3, line, 0, 3) == 0 && line[3] == ' ') return reply;
      }
    }
    return reply + "<no complete reply>";
  }

 private:
  QTcpSocket control_;
  std::string greeting_;
};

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

class RealFtpServerTest : public testing::TestWithParam<FtpServerKind> {};

TEST_P(RealFtpServerTest, TakesPassiveUploadIntoRoot) {
  RealFtpServer server(GetParam());
  SCOPED_TRACE(server.Describe());
  BlockingFtpClient client(server.port());
  ASSERT_EQ(client.greeting().substr(0, 3), "220") << client.greeting();
  EXPECT_EQ(client.Send("USER " + server.user()).substr(0, 3), "331");
  ASSERT_EQ(client.Send("PASS " + server.password()).substr(0, 3), "230");
  ASSERT_EQ(client.Send("TYPE I").substr(0, 3), "200");
  std::string pasv = client.Send("PASV");
  ASSERT_EQ(pasv.substr(0, 3), "227") << pasv;

  QTcpSocket data;
  data.connectToHost("127.0.0.1", PassivePort(pasv));
  ASSERT_TRUE(data.waitForConnected(kWaitMs)) << pasv;
  std::string preliminary = client.Send("STOR upload.bin");
  ASSERT_EQ(preliminary.substr(0, 1), "1") << preliminary;
  // Line ends and a NUL show that binary mode stores bytes unchanged.
  const std::string payload = std::string("line one\r\nline two\n\0tail\r", 25) + std::string(3000, 'x');
  data.write(payload.data(), static_cast<qint64>(payload.size()));
  data.disconnectFromHost();
  if (data.state() != QAbstractSocket::UnconnectedState) data.waitForDisconnected(kWaitMs);
  std::string final_reply = client.ReadReply();
  EXPECT_EQ(final_reply.substr(0, 3), "226") << final_reply;

  EXPECT_EQ(ReadFile(server.root() + "/upload.bin"), payload);
  EXPECT_EQ(client.Send("QUIT").substr(0, 3), "221");
}

TEST_P(RealFtpServerTest, InstancesAreIndependentAndStopWithTheFixture) {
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
  std::string previous = saved ? saved : "";
  ::setenv("SELVARON_FTP_SERVERS", "/nonexistent/selvaron-servers", 1);
  try {
    RealFtpServer server(FtpServerKind::Proftpd);
    ADD_FAILURE() << "started without its files";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("unpack-ftp-servers.sh"), std::string::npos) << error.what();
  }
  if (saved) ::setenv("SELVARON_FTP_SERVERS", previous.c_str(), 1);
  else ::unsetenv("SELVARON_FTP_SERVERS");
}

}  // namespace
