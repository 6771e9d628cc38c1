// The recording relay passes an FTP control connection through unchanged
// and keeps what the client sent: in clear under plain FTP, where the
// password shows, and nothing of the log-in under TLS. It stops cleanly with
// a connection still open.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/real_ftp_server.h"
#include "tests/support/recording_relay.h"
#include "tests/support/temp_dir.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// curl's upload of "contents" to the server through the relay; its output
// on failure.
std::string UploadThrough(const RecordingRelay& relay, const RealFtpServer& server, const std::string& tls_options) {
  TempDir local;
  local.Write("file.txt", "contents");
  const std::string command = "curl -sS --max-time 20 " + tls_options + " --user '" + server.user() + ":" +
                              server.password() + "' -T '" + local.File("file.txt") + "' ftp://127.0.0.1:" +
                              std::to_string(relay.port()) + "/ >'" + local.File("curl.log") + "' 2>&1";
  return std::system(command.c_str()) == 0 ? "" : command + "\n" + local.Read("curl.log");
}

TEST(RecordingRelayTest, RecordsAPlainLogInInClear) {
  RealFtpServer server(FtpServerKind::Vsftpd);
  RecordingRelay relay("127.0.0.1", server.port());
  EXPECT_EQ(UploadThrough(relay, server, ""), "");
  EXPECT_EQ(ReadFile(server.root() + "/file.txt"), "contents");
  ASSERT_FALSE(relay.Connections().empty());
  EXPECT_TRUE(relay.ClientSent("PASS " + server.password() + "\r\n"));
  EXPECT_EQ(relay.Connections().front().from_server.substr(0, 4), "220 ");
}

TEST(RecordingRelayTest, SeesNothingOfALogInUnderTls) {
  RealFtpServer server(FtpServerKind::Vsftpd, {.tls = FtpTlsMode::Explicit});
  RecordingRelay relay("127.0.0.1", server.port());
  EXPECT_EQ(UploadThrough(relay, server, "--ssl-reqd --cacert '" + server.certificate().ca + "'"), "");
  EXPECT_EQ(ReadFile(server.root() + "/file.txt"), "contents");
  EXPECT_TRUE(relay.ClientSent("AUTH "));
  for (const std::string& secret : {std::string("USER"), std::string("PASS"), server.user(), server.password()})
    EXPECT_FALSE(relay.ClientSent(secret)) << secret;
}

TEST(RecordingRelayTest, StopsWithAConnectionOpenAndATargetThatRefuses) {
  // A port that refuses: bound, never listening.
  const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const uint16_t refusing_port = ntohs(address.sin_port);

  RealFtpServer server(FtpServerKind::Pyftpdlib);
  auto relay = std::make_unique<RecordingRelay>("127.0.0.1", server.port());
  RecordingRelay refusing("127.0.0.1", refusing_port);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  const int refused = ::socket(AF_INET, SOCK_STREAM, 0);
  address.sin_port = htons(relay->port());
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  char greeting[4] = {};
  ASSERT_EQ(::recv(client, greeting, 3, MSG_WAITALL), 3);
  EXPECT_EQ(std::string(greeting), "220");
  address.sin_port = htons(refusing.port());
  ASSERT_EQ(::connect(refused, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  char byte;
  EXPECT_EQ(::recv(refused, &byte, 1, 0), 0);  // closed by the relay, not hung
  relay.reset();  // must return although the client still holds its end
  char rest[512];
  ssize_t got;
  while ((got = ::recv(client, rest, sizeof rest, 0)) > 0) {
  }
  EXPECT_EQ(got, 0);  // the rest of the greeting, then the end
  ::close(client);
  ::close(refused);
  ::close(closed);
}

}  // namespace
