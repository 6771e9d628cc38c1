// Log-in and every single command against real FTP servers (vsftpd and
// pyftpdlib) on loopback: what real peers answer, in the order they answer.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "ftp/ftp_client.h"
#include "tests/ftp/client_probe.h"
#include "tests/support/real_ftp_server.h"

namespace {

// Each test runs once per server kind, with a server, client and probe of its own, since gtest
// builds a new fixture for each test.
class RealServer : public testing::TestWithParam<FtpServerKind> {
 protected:
  RealServer() : server_(GetParam()) {
    client_.SetHostName("127.0.0.1");
    client_.SetPort(std::to_string(server_.port()));
    client_.SetUserName(server_.user());
    client_.SetPassWord(server_.password());
  }

  // Runs one request to its single completion and returns its error code;
  // none when it never completed or completed more than once.
  std::optional<int> Run(void (TCustomFtpCli::*request)()) {
    // Results of earlier requests, such as the log-in, must go first, or they would count towards
    // the single completion checked below.
    probe_.done.clear();
    probe_.events.clear();
    (client_.*request)();
    // The first check comes before any waiting: a completion already there when the request call
    // returns gives none, as does a timeout or a second completion.
    if (!probe_.done.empty() || !probe_.WaitForDone(1, 10000) || probe_.done.size() != 1) return std::nullopt;
    EXPECT_EQ(client_.State(), ftpReady) << server_.Describe();
    return probe_.done.front().error;
  }

  void LogIn() {
    ASSERT_EQ(Run(&TCustomFtpCli::OpenAsync), 0) << server_.Describe();
    ASSERT_EQ(Run(&TCustomFtpCli::UserAsync), 0);
    // 331 asks for the password, yet the request itself ends with error 0.
    EXPECT_EQ(client_.ReplyCode(), 331);
    ASSERT_EQ(Run(&TCustomFtpCli::PassAsync), 0);
    EXPECT_EQ(client_.ReplyCode(), 230);
  }

  RealFtpServer server_;
  TFtpClient client_;
  // Declared after the client it is built on, so it is also destroyed before it.
  ClientProbe probe_{client_};
};

TEST_P(RealServer, LogInWorkInDirectoriesAndQuit) {
  LogIn();
  EXPECT_EQ(Run(&TCustomFtpCli::SystAsync), 0);
  EXPECT_EQ(client_.ReplyCode(), 215);
  EXPECT_EQ(Run(&TCustomFtpCli::TypeAsciiAsync), 0);
  EXPECT_EQ(Run(&TCustomFtpCli::TypeBinaryAsync), 0);

  EXPECT_EQ(Run(&TCustomFtpCli::PwdAsync), 0);
  EXPECT_EQ(client_.ReplyDirectory(), "/");

  // A quote in the name comes back doubled inside the quoted reply.
  client_.SetHostFileName("say \"hi\"");
  EXPECT_EQ(Run(&TCustomFtpCli::MkdAsync), 0);
  EXPECT_EQ(client_.ReplyDirectory(), "/say \"hi\"");
  client_.SetHostDirName("say \"hi\"");
  EXPECT_EQ(Run(&TCustomFtpCli::CwdAsync), 0);
  EXPECT_EQ(Run(&TCustomFtpCli::PwdAsync), 0);
  EXPECT_EQ(client_.ReplyDirectory(), "/say \"hi\"");
  EXPECT_EQ(Run(&TCustomFtpCli::CDupAsync), 0) << client_.LastResponse();
  client_.SetHostDirName("/missing");
  EXPECT_EQ(Run(&TCustomFtpCli::CwdAsync), 550);
  // RMD succeeds although the directory name is now "/missing": it takes the host file name, still
  // the one given to MKD. That name is relative, so the CDUP above has to come first.
  EXPECT_EQ(Run(&TCustomFtpCli::RmdAsync), 0);

  client_.SetLocalFileName("NOOP");
  EXPECT_EQ(Run(&TCustomFtpCli::QuoteAsync), 0);
  client_.SetLocalFileName("XYZZY");
  // An empty optional compares less than 500, so a request that never completed fails here too.
  EXPECT_GE(Run(&TCustomFtpCli::QuoteAsync), 500);

  EXPECT_EQ(Run(&TCustomFtpCli::QuitAsync), 0);
  // Run cleared the events, so these are QUIT's alone, and the close is reported before the
  // completion.
  EXPECT_EQ(probe_.events, (std::vector<std::string>{"closed 0", "done ftpQuitAsync 0"}));
  EXPECT_FALSE(client_.Connected());
}

TEST_P(RealServer, FileCommands) {
  // The temporary stream closes at the end of the statement, so all 4096 bytes are in the file
  // before SIZE asks.
  std::ofstream(server_.root() + "/old.bin") << std::string(4096, 'z');
  LogIn();
  // pyftpdlib refuses SIZE in its initial ASCII type.
  ASSERT_EQ(Run(&TCustomFtpCli::TypeBinaryAsync), 0);
  client_.SetHostFileName("old.bin");
  EXPECT_EQ(Run(&TCustomFtpCli::SizeAsync), 0) << client_.LastResponse();
  EXPECT_EQ(client_.RemoteFileSize(), 4096);

  EXPECT_EQ(Run(&TCustomFtpCli::RenFromAsync), 0);
  client_.SetLocalFileName("new.bin");
  EXPECT_EQ(Run(&TCustomFtpCli::RenToAsync), 0);
  // The host file name is still old.bin, which the rename took away; the refusal also resets the
  // size from 4096 to 0.
  EXPECT_EQ(Run(&TCustomFtpCli::SizeAsync), 550);
  EXPECT_EQ(client_.RemoteFileSize(), 0);

  client_.SetHostFileName("new.bin");
  EXPECT_EQ(Run(&TCustomFtpCli::DeleAsync), 0);
  EXPECT_FALSE(std::ifstream(server_.root() + "/new.bin").good());
  EXPECT_EQ(Run(&TCustomFtpCli::DeleAsync), 550);
  EXPECT_TRUE(client_.Connected());
}

TEST_P(RealServer, RefusedLogIn) {
  client_.SetPassWord("wrong");
  ASSERT_EQ(Run(&TCustomFtpCli::OpenAsync), 0);
  ASSERT_EQ(Run(&TCustomFtpCli::UserAsync), 0);
  EXPECT_EQ(Run(&TCustomFtpCli::PassAsync), 530);
  EXPECT_EQ(client_.RequestResult(), 530);
  EXPECT_EQ(client_.ErrorMessage().substr(0, 4), "530 ");
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServer, testing::Values(FtpServerKind::Vsftpd, FtpServerKind::Pyftpdlib),
                         [](const testing::TestParamInfo<FtpServerKind>& info) {
                           return FtpServerKindName(info.param);
                         });

}  // namespace
