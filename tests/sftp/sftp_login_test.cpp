// Log-in: the methods in their order, what a failure names, and that the
// password never shows.
#include "platform/wsocket_errors.h"
#include "sftp/sftp_errors.h"
#include "tests/platform/socks_servers.h"
#include "tests/sftp/sftp_fixture.h"
#include "tests/support/run_until.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using SftpLoginTest = SftpTest;

// The fixture switches the agent off and clears the key files, which leaves the password as the
// one method to use.
TEST_F(SftpLoginTest, PasswordLogsIn) {
  OpenSession();
  EXPECT_EQ(client_.AuthenticatedWith(), "password");
  EXPECT_EQ(Run(client_.Quit()).code, 0);
  EXPECT_FALSE(client_.Connected());
}

// The message has to name the method that was tried, yet must not contain the password that was
// sent with it.
TEST_F(SftpLoginTest, WrongPasswordIsNamedWithTheMethodsTriedAndNeverShown) {
  client_.settings.password = "Wrong-secret-42";
  const RequestOutcome outcome = Run(client_.Open());
  EXPECT_EQ(outcome.code, sftp_error::kAuthenticationFailed);
  EXPECT_THAT(outcome.message, HasSubstr("Authentication failed (password"));
  EXPECT_THAT(outcome.message, Not(HasSubstr("Wrong-secret-42")));
  EXPECT_FALSE(client_.Connected());
}

TEST(SftpKeyboardInteractiveTest, PromptsAreAnsweredWithThePassword) {
  RealSftpServer server({.keyboard_interactive_only = true});
  TempDir local;
  SftpClient client;
  PrepareClient(client, server, local);
  // -1 stands for "not ended yet", and the loop below waits for it to change. This test has its
  // own client and handler because the fixture's server is started with other options.
  int code = -1;
  client.OnRequestDone = [&](SftpRequest, int error, const std::string&) { code = error; };
  ASSERT_TRUE(client.Open().started());
  ASSERT_TRUE(RunUntil([&] { return code != -1; }, 60000));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(client.AuthenticatedWith(), "keyboard-interactive");
}

TEST_F(SftpLoginTest, KeyFileLogsInBeforeThePassword) {
  const std::string key = MakeSshKey(local_.path(), "id_ed25519");
  server_.AuthorizeKey(key + ".pub");
  // The first path does not exist, which must not end the log-in: the next key is tried. The
  // password is still set and would work too, so the method reported below shows that keys come
  // first.
  client_.settings.key_files = {local_.File("id_missing"), key};
  OpenSession();
  EXPECT_EQ(client_.AuthenticatedWith(), "publickey (" + key + ")");
}

TEST_F(SftpLoginTest, EncryptedKeyAsksForItsPassphrase) {
  const std::string key = MakeSshKey(local_.path(), "id_ed25519", "key-phrase-7");
  server_.AuthorizeKey(key + ".pub");
  client_.settings.key_files = {key};
  // With the password gone, only the key can log in, so success proves that the passphrase from
  // the handler unlocked it.
  client_.settings.password.clear();
  std::string asked_for;
  client_.OnPassphrase = [&](const std::string& path, std::string& passphrase) {
    asked_for = path;
    passphrase = "key-phrase-7";
    return true;
  };
  OpenSession();
  EXPECT_EQ(asked_for, key);
  EXPECT_EQ(client_.AuthenticatedWith(), "publickey (" + key + ")");
}

// Without anyone to ask, the key is skipped and the password still works;
// with no password either, the failure says nothing could be tried.
TEST_F(SftpLoginTest, EncryptedKeyWithoutHandlerIsSkipped) {
  const std::string key = MakeSshKey(local_.path(), "id_ed25519", "key-phrase-7");
  server_.AuthorizeKey(key + ".pub");
  client_.settings.key_files = {key};
  OpenSession();
  EXPECT_EQ(client_.AuthenticatedWith(), "password");
  ASSERT_EQ(Run(client_.Quit()).code, 0);

  // The second open has neither a usable key nor a password left. It fails as an authentication
  // error, not as a success or a hang.
  client_.settings.password.clear();
  const RequestOutcome outcome = Run(client_.Open());
  EXPECT_EQ(outcome.code, sftp_error::kAuthenticationFailed);
  EXPECT_THAT(outcome.message, HasSubstr("nothing to try"));
}

TEST_F(SftpLoginTest, AgentLogsInFirst) {
  const std::string key = MakeSshKey(local_.path(), "agent_key");
  server_.AuthorizeKey(key + ".pub");
  SshAgent agent;
  agent.Add(key);
  // The password stays valid here, so the method reported shows that the agent was used ahead of
  // it.
  client_.settings.use_agent = true;
  OpenSession();
  EXPECT_EQ(client_.AuthenticatedWith(), "publickey (agent)");
}

TEST_F(SftpLoginTest, RefusedConnectionKeepsTheSocketLayersNumberAndText) {
  client_.settings.port = 1;  // nothing listens on tcpmux
  const RequestOutcome outcome = Run(client_.Open());
  // 10061 is Winsock's number for a refused connection; the client passes it on instead of
  // replacing it with an SFTP code of its own.
  EXPECT_EQ(outcome.code, 10061);
  EXPECT_THAT(outcome.message, HasSubstr("Connection refused"));
}

TEST_F(SftpLoginTest, SocksFiveCarriesTheSessionAndItsRefusalKeepsItsNumber) {
  SocksServer socks;
  ASSERT_EQ(socks.StartMicrosocks("relay-user", "relay-pw"), "");
  client_.settings.socks_server = "127.0.0.1";
  client_.settings.socks_port = std::to_string(socks.port());
  client_.settings.socks_user = "relay-user";
  // The wrong relay password comes first: the proxy's refusal must reach the caller under its own
  // number, and the same client must then get through once the password is right. The Stat shows
  // that requests also travel over the relay, not just the log-in.
  client_.settings.socks_password = "wrong";
  const RequestOutcome refused = Run(client_.Open());
  EXPECT_EQ(refused.code, wsock::kSocksAuthenticationFailed);
  EXPECT_THAT(refused.message, HasSubstr("Winsock error #20014"));

  client_.settings.socks_password = "relay-pw";
  OpenSession();
  EXPECT_EQ(Run(client_.Stat(server_.root())).code, 0);
}

// Both refusals come back in the SftpStart itself and raise no completion. Stat has no session at
// first, then meets the running Open, which the busy message names. Only the Open completes, hence
// the count of 1.
TEST_F(SftpLoginTest, RequestWhileAnotherRunsOrWithoutSessionIsRefusedAndTheFirstEndsOnce) {
  EXPECT_EQ(client_.Stat("/").code, sftp_error::kNotConnected);
  const SftpStart first = client_.Open();
  ASSERT_TRUE(first.started());
  const SftpStart second = client_.Stat("/");
  EXPECT_EQ(second.code, sftp_error::kBusy);
  EXPECT_THAT(second.message, HasSubstr("Open"));
  EXPECT_EQ(Run(first).code, 0);
  EXPECT_EQ(completions(), 1);
}

}  // namespace
