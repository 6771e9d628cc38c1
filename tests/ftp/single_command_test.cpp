// Every single-command request against a scripted server: the command line
// sent, which reply codes count as success, and the values taken out of a
// successful reply. One row per case; each row checks that its request
// completed exactly once, with its own kind, and left the session open.
#include <gtest/gtest.h>

#include <functional>

#include "tests/ftp/fake_session.h"
#include "tests/support/temp_dir.h"

namespace {

using Reply = FakeFtpServer::Reply;
using Lines = std::vector<std::string>;

struct CommandCase {
  const char* name;
  void (TCustomFtpCli::*request)();
  TFtpRequest kind;
  std::string sent;  // the command line the server must see
  Reply reply;
  uint16_t error;
  std::function<void(TFtpClient&)> setup = nullptr;
  std::function<void(TFtpClient&, const ClientProbe&)> check = nullptr;
};

void ExpectDirectory(TFtpClient& c, const std::string& dir) { EXPECT_EQ(c.ReplyDirectory(), dir); }

TEST(SingleCommand, RepliesJudgedAndValuesTaken) {
  const std::string quoted = "\"";
  const CommandCase cases[] = {
      {"USER 331", &TCustomFtpCli::UserAsync, ftpUserAsync, "USER bob", {"331 Password\r\n"}, 0},
      {"USER 230 alone", &TCustomFtpCli::UserAsync, ftpUserAsync, "USER bob", {"230 In\r\n"}, 0},
      {"USER through proxy", &TCustomFtpCli::UserAsync, ftpUserAsync, "USER bob@ftp.example.org",
       {"331 Password\r\n"}, 0,
       [](TFtpClient& c) { c.SetHostName("ftp.example.org"); }},
      {"PASS 530", &TCustomFtpCli::PassAsync, ftpPassAsync, "PASS secret", {"530 Login incorrect\r\n"}, 530,
       nullptr, [](TFtpClient& c, const ClientProbe&) {
         EXPECT_EQ(c.RequestResult(), 530);
         EXPECT_EQ(c.ErrorMessage(), "530 Login incorrect");
       }},
      {"PASS multi-line", &TCustomFtpCli::PassAsync, ftpPassAsync, "PASS secret",
       {"230-Welcome\r\n   to the server\r\n230 Logged in\r\n"}, 0, nullptr,
       [](TFtpClient&, const ClientProbe& p) {
         EXPECT_EQ(p.Shown("< "), Lines{"230 Logged in"});
         EXPECT_EQ(p.responses, 3);
       }},
      {"CWD 250 unquoted", &TCustomFtpCli::CwdAsync, ftpCwdAsync, "CWD /pub", {"250 OK\r\n"}, 0, nullptr,
       [](TFtpClient& c, const ClientProbe&) { ExpectDirectory(c, ""); }},
      {"CWD 257", &TCustomFtpCli::CwdAsync, ftpCwdAsync, "CWD /pub", {"257 \"/pub\" now\r\n"}, 0, nullptr,
       [](TFtpClient& c, const ClientProbe&) { ExpectDirectory(c, "/pub"); }},
      {"CWD 550", &TCustomFtpCli::CwdAsync, ftpCwdAsync, "CWD /pub", {"550 No such\r\n"}, 550},
      {"CDUP 250", &TCustomFtpCli::CDupAsync, ftpCDupAsync, "CDUP", {"250 \"/\"\r\n"}, 0, nullptr,
       [](TFtpClient& c, const ClientProbe&) { ExpectDirectory(c, "/"); }},
      {"CDUP 200", &TCustomFtpCli::CDupAsync, ftpCDupAsync, "CDUP", {"200 OK\r\n"}, 200},
      {"PWD doubled quote", &TCustomFtpCli::PwdAsync, ftpPwdAsync, "PWD",
       {"257 \"/a \"\"b\"\"\" is current\r\n"}, 0, nullptr,
       [](TFtpClient& c, const ClientProbe&) { ExpectDirectory(c, "/a \"b\""); }},
      {"PWD code alone", &TCustomFtpCli::PwdAsync, ftpPwdAsync, "PWD", {"257\r\n"}, 0},
      {"PWD blank lines first", &TCustomFtpCli::PwdAsync, ftpPwdAsync, "PWD",
       {"\r\n  note\r\n257 \"/n\"\r\n"}, 0, nullptr,
       [](TFtpClient& c, const ClientProbe&) { ExpectDirectory(c, "/n"); }},
      {"PWD split over reads", &TCustomFtpCli::PwdAsync, ftpPwdAsync, "PWD",
       {"257-x\r\n257 \"/s\"\r\n", {2, 3, 12}, 15}, 0, nullptr,
       [](TFtpClient& c, const ClientProbe&) { ExpectDirectory(c, "/s"); }},
      {"MKD 257", &TCustomFtpCli::MkdAsync, ftpMkdAsync, "MKD new", {"257 \"/new\" created\r\n"}, 0, nullptr,
       [](TFtpClient& c, const ClientProbe&) { ExpectDirectory(c, "/new"); }},
      {"MKD 550", &TCustomFtpCli::MkdAsync, ftpMkdAsync, "MKD new", {"550 Exists\r\n"}, 550},
      {"RMD 250", &TCustomFtpCli::RmdAsync, ftpRmdAsync, "RMD new", {"250 Removed\r\n"}, 0},
      {"DELE 250", &TCustomFtpCli::DeleAsync, ftpDeleAsync, "DELE new", {"250 Deleted\r\n"}, 0},
      {"DELE 450", &TCustomFtpCli::DeleAsync, ftpDeleAsync, "DELE new", {"450 Busy\r\n"}, 450},
      {"SIZE 213", &TCustomFtpCli::SizeAsync, ftpSizeAsync, "SIZE new", {"213 4096\r\n"}, 0, nullptr,
       [](TFtpClient& c, const ClientProbe&) { EXPECT_EQ(c.RemoteFileSize(), 4096); }},
      {"SIZE 550", &TCustomFtpCli::SizeAsync, ftpSizeAsync, "SIZE new", {"550 No file\r\n"}, 550, nullptr,
       [](TFtpClient& c, const ClientProbe&) { EXPECT_EQ(c.RemoteFileSize(), 0); }},
      {"TYPE I", &TCustomFtpCli::TypeBinaryAsync, ftpTypeSetAsync, "TYPE I", {"200 Binary\r\n"}, 0},
      {"TYPE A", &TCustomFtpCli::TypeAsciiAsync, ftpTypeSetAsync, "TYPE A", {"200 Ascii\r\n"}, 0, nullptr,
       [](TFtpClient& c, const ClientProbe&) { EXPECT_FALSE(c.Binary()); }},
      {"TYPE 250", &TCustomFtpCli::TypeBinaryAsync, ftpTypeSetAsync, "TYPE I", {"250 Odd\r\n"}, 250},
      {"SYST 215", &TCustomFtpCli::SystAsync, ftpSystAsync, "SYST", {"215 UNIX Type: L8\r\n"}, 0, nullptr,
       [](TFtpClient& c, const ClientProbe&) { EXPECT_EQ(c.LastResponse(), "215 UNIX Type: L8"); }},
      {"RNFR 350", &TCustomFtpCli::RenFromAsync, ftpRenFromAsync, "RNFR new", {"350 Ready\r\n"}, 0},
      {"RNFR 550", &TCustomFtpCli::RenFromAsync, ftpRenFromAsync, "RNFR new", {"550 No\r\n"}, 550},
      {"RNTO 250", &TCustomFtpCli::RenToAsync, ftpRenToAsync, "RNTO other", {"250 Renamed\r\n"}, 0},
      {"QUOTE 450", &TCustomFtpCli::QuoteAsync, ftpQuoteAsync, "SITE  CHMOD 644 x ", {"450 Later\r\n"}, 0,
       [](TFtpClient& c) { c.SetLocalFileName("SITE  CHMOD 644 x "); }},
      {"QUOTE 502", &TCustomFtpCli::QuoteAsync, ftpQuoteAsync, "SITE  CHMOD 644 x ", {"502 No\r\n"}, 502,
       [](TFtpClient& c) { c.SetLocalFileName("SITE  CHMOD 644 x "); }},
      {"REST given offset", &TCustomFtpCli::RestAsync, ftpRestAsync, "REST 100", {"350 Restarting\r\n"}, 0,
       [](TFtpClient& c) {
         c.SetOptions({ftpAcceptLF, ftpNoAutoResumeAt});
         c.SetResumeAt(100);
       }},
      {"REST 501", &TCustomFtpCli::RestAsync, ftpRestAsync, "REST 100", {"501 No\r\n"}, 501,
       [](TFtpClient& c) {
         c.SetOptions({ftpNoAutoResumeAt});
         c.SetResumeAt(100);
       }},
  };
  for (const CommandCase& k : cases) {
    FakeFtpServer server;
    const std::string verb = k.sent.substr(0, k.sent.find(' '));
    server.On(verb, k.reply);
    FakeSession s(server);
    s.client.SetHostDirName("/pub");
    s.client.SetHostFileName("new");
    s.client.SetLocalFileName("other");
    if (k.setup) k.setup(s.client);
    if (std::string(k.name) == "USER through proxy") {
      s.client.SetConnectionType(ftpProxy);
      s.client.SetProxyServer("127.0.0.1");
    }
    ASSERT_TRUE(s.Open()) << k.name;
    ASSERT_TRUE(s.Run(k.request)) << k.name;
    EXPECT_EQ(server.Transcript(), Lines{k.sent}) << k.name;
    EXPECT_EQ(s.probe.OnlyDone().request, k.kind) << k.name;
    EXPECT_EQ(s.probe.OnlyDone().error, k.error) << k.name;
    EXPECT_EQ(s.client.RequestResult(), k.error) << k.name;
    EXPECT_EQ(s.client.State(), ftpReady) << k.name;
    EXPECT_TRUE(s.client.Connected()) << k.name;
    const bool pass = k.sent.rfind("PASS ", 0) == 0;
    EXPECT_EQ(s.probe.Shown("> "), Lines{pass ? "PASS ******" : k.sent}) << k.name;
    if (k.check) k.check(s.client, s.probe);
  }
}

TEST(SingleCommand, RestTakesItsOffsetFromTheLocalFile) {
  TempDir dir;
  dir.Write("part.bin", "12345");
  FakeFtpServer server;
  server.On("REST", "350 Restarting\r\n");
  FakeSession s(server);
  s.client.SetLocalFileName(dir.File("part.bin"));
  ASSERT_TRUE(s.Open());
  ASSERT_TRUE(s.Run(&TCustomFtpCli::RestAsync));
  EXPECT_EQ(server.Transcript(), Lines{"REST 5"});
  EXPECT_EQ(s.client.ResumeAt(), 5);
}

TEST(SingleCommand, QuitClosesTheSessionBeforeItCompletes) {
  const struct {
    const char* name;
    std::string reply;
    uint16_t error;
  } cases[] = {{"221", "221 Bye\r\n", 0}, {"500", "500 What\r\n", 500}};
  for (const auto& k : cases) {
    FakeFtpServer server;
    server.On("QUIT", k.reply);
    FakeSession s(server);
    ASSERT_TRUE(s.Open()) << k.name;
    ASSERT_TRUE(s.Run(&TCustomFtpCli::QuitAsync)) << k.name;
    EXPECT_EQ(s.probe.events, (Lines{"closed 0", "done ftpQuitAsync " + std::to_string(k.error)})) << k.name;
    EXPECT_EQ(s.client.State(), ftpReady) << k.name;
    EXPECT_FALSE(s.client.Connected()) << k.name;
  }
}

}  // namespace
