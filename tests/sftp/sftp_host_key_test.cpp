// Host keys as OpenSSH judges them: the event for an unknown or changed key
// with OpenSSH's fingerprint, the three decisions, our own file in OpenSSH's
// format, and the user's file with hashed names.
#include <fstream>

#include "sftp/host_keys.h"
#include "sftp/sftp_errors.h"
#include "tests/sftp/sftp_fixture.h"

namespace {

using ::testing::HasSubstr;

class SftpHostKeyTest : public SftpTest {
 protected:
  SftpHostKeyTest() { client_.settings.trusted_fingerprint.clear(); }

  // Answers every question with `decision` and keeps what was asked.
  void Answer(HostKeyDecision decision) {
    client_.OnHostKey = [this, decision](const HostKeyInfo& key) {
      asked_.push_back(key);
      return decision;
    };
  }

  std::string OurFile() const { return local_.Read("ssh_known_hosts"); }
  std::string ServerName() const { return "[127.0.0.1]:" + std::to_string(server_.port()); }

  std::vector<HostKeyInfo> asked_;
};

TEST_F(SftpHostKeyTest, UnknownKeyIsShownAndCancelRefuses) {
  Answer(HostKeyDecision::kCancel);
  const RequestOutcome outcome = Run(client_.Open());
  EXPECT_EQ(outcome.code, sftp_error::kHostKeyRejected);
  EXPECT_THAT(outcome.message, HasSubstr(server_.Fingerprint()));
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].host, "127.0.0.1");
  EXPECT_EQ(asked_[0].port, server_.port());
  EXPECT_EQ(asked_[0].key_type, "ssh-ed25519");
  EXPECT_EQ(asked_[0].fingerprint, server_.Fingerprint());
  EXPECT_EQ(asked_[0].status, HostKeyStatus::kUnknown);
  EXPECT_FALSE(client_.Connected());
  EXPECT_EQ(OurFile(), "");
}

TEST_F(SftpHostKeyTest, UnknownKeyWithoutHandlerIsRefused) {
  EXPECT_EQ(Run(client_.Open()).code, sftp_error::kHostKeyRejected);
}

TEST_F(SftpHostKeyTest, TrustOnceAsksAgainNextTime) {
  Answer(HostKeyDecision::kTrustOnce);
  OpenSession();
  ASSERT_EQ(Run(client_.Quit()).code, 0);
  OpenSession();
  EXPECT_EQ(asked_.size(), 2u);
  EXPECT_EQ(OurFile(), "");
}

// The line is the one OpenSSH would write, so ssh-keygen finds it.
TEST_F(SftpHostKeyTest, TrustAlwaysKeepsTheKeyInOurFileAndTheNextOpenIsSilent) {
  Answer(HostKeyDecision::kTrustAlways);
  OpenSession();
  ASSERT_EQ(Run(client_.Quit()).code, 0);
  std::ifstream public_key(server_.HostKeyPublic());
  std::string type, base64;
  public_key >> type >> base64;
  EXPECT_EQ(OurFile(), ServerName() + " " + type + " " + base64 + "\n");
  RunShell("ssh-keygen -F '" + ServerName() + "' -f '" + local_.File("ssh_known_hosts") + "' >/dev/null");

  client_.OnHostKey = nullptr;
  OpenSession();
  EXPECT_EQ(asked_.size(), 1u);
}

TEST_F(SftpHostKeyTest, IPv6ServerIsKeptInBrackets) {
  client_.settings.host = "::1";
  Answer(HostKeyDecision::kTrustAlways);
  OpenSession();
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].host, "::1");
  EXPECT_EQ(OurFile().rfind("[::1]:" + std::to_string(server_.port()) + " ssh-ed25519 ", 0), 0u) << OurFile();
}

TEST_F(SftpHostKeyTest, ChangedKeyIsNeverAcceptedSilently) {
  Answer(HostKeyDecision::kTrustAlways);
  OpenSession();
  ASSERT_EQ(Run(client_.Quit()).code, 0);
  server_.RestartWithNewHostKey();

  client_.OnHostKey = nullptr;
  const RequestOutcome refused = Run(client_.Open());
  EXPECT_EQ(refused.code, sftp_error::kHostKeyRejected);
  EXPECT_THAT(refused.message, HasSubstr("CHANGED"));
  EXPECT_THAT(refused.message, HasSubstr(server_.Fingerprint()));

  asked_.clear();
  Answer(HostKeyDecision::kCancel);
  EXPECT_EQ(Run(client_.Open()).code, sftp_error::kHostKeyRejected);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].status, HostKeyStatus::kChanged);
  EXPECT_EQ(asked_[0].fingerprint, server_.Fingerprint());
}

TEST_F(SftpHostKeyTest, HashedEntryInTheUsersFileIsAcceptedSilently) {
  std::ifstream public_key(server_.HostKeyPublic());
  std::string type, base64;
  public_key >> type >> base64;
  const std::string users = local_.File("users_known_hosts");
  std::ofstream(users) << "# comment\n@cert-authority *.example ssh-ed25519 AAAA\n"
                       << ServerName() << " " << type << " " << base64 << "\n";
  RunShell("ssh-keygen -q -H -f '" + users + "' >/dev/null 2>&1");
  ASSERT_THAT(local_.Read("users_known_hosts"), HasSubstr("|1|"));
  ASSERT_EQ(local_.Read("users_known_hosts").find(ServerName()), std::string::npos);
  OpenSession();
  EXPECT_EQ(OurFile(), "");
}

TEST_F(SftpHostKeyTest, PreTrustedFingerprintNeedsNoQuestion) {
  client_.settings.trusted_fingerprint = server_.Fingerprint();
  OpenSession();
  EXPECT_TRUE(asked_.empty());
}

TEST(SftpHostKeyNames, PortOtherThan22GetsOpenSshsBracketForm) {
  EXPECT_EQ(KnownHostsName("example.org", 22), "example.org");
  EXPECT_EQ(KnownHostsName("example.org", 2222), "[example.org]:2222");
  EXPECT_EQ(KnownHostsName("2001:db8::1", 2222), "[2001:db8::1]:2222");
}

}  // namespace
