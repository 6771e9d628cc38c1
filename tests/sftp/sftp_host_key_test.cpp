// Host keys as OpenSSH judges them: the event for an unknown or changed key
// with OpenSSH's fingerprint, the three decisions, our own file in OpenSSH's
// format, and the user's file with hashed names.
#include <sys/stat.h>

#include <fstream>

#include "sftp/host_keys.h"
#include "sftp/sftp_errors.h"
#include "tests/sftp/sftp_fixture.h"

namespace {

using ::testing::HasSubstr;

class SftpHostKeyTest : public SftpTest {
 protected:
  // PrepareClient trusts the server's fingerprint, which would settle every log-in before a
  // question. With it cleared, the known-hosts files and OnHostKey decide.
  SftpHostKeyTest() { client_.settings.trusted_fingerprint.clear(); }

  // Answers every question with `decision` and keeps what was asked.
  void Answer(HostKeyDecision decision) {
    // The decision is captured by value because the handler outlives this call. asked_ grows over
    // all connections of a test, so tests that open several times count on its index or clear it
    // first.
    client_.OnHostKey = [this, decision](const HostKeyInfo& key) {
      asked_.push_back(key);
      return decision;
    };
  }

  std::string OurFile() const { return local_.Read("ssh_known_hosts"); }
  // The brackets are OpenSSH's form for a port other than 22, which the test server's port is
  // taken to be.
  std::string ServerName() const { return "[127.0.0.1]:" + std::to_string(server_.port()); }

  std::vector<HostKeyInfo> asked_;
};

// The base64 field of a public key file ("type base64 comment").
std::string PublicKeyBase64(const std::string& public_key_path) {
  std::ifstream public_key(public_key_path);
  std::string type, base64;
  public_key >> type >> base64;
  return base64;
}

// Cancelling must leave no trace: no session, and nothing written to our file. The message carries
// the fingerprint too, so that the failure alone tells which key was refused.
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

// No OnHostKey is set here, and the missing answer counts as a refusal. Other tests build on this:
// with the handler removed, a session that opens proves that no question was needed.
TEST_F(SftpHostKeyTest, UnknownKeyWithoutHandlerIsRefused) {
  EXPECT_EQ(Run(client_.Open()).code, sftp_error::kHostKeyRejected);
}

// The Quit in between forces a second key exchange. Two questions and an empty file show that the
// decision was kept neither on disk nor in the client.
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

  // Without a handler a question would end in a refusal, so this open succeeds only through the
  // line just stored. The count stays at the one question from the first open.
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
  // rfind with position 0 can match only at the start, so this is a prefix test: the line has to
  // begin with the bracketed address, the port and the key type.
  EXPECT_EQ(OurFile().rfind("[::1]:" + std::to_string(server_.port()) + " ssh-ed25519 ", 0), 0u) << OurFile();
}

TEST_F(SftpHostKeyTest, ChangedKeyIsNeverAcceptedSilently) {
  Answer(HostKeyDecision::kTrustAlways);
  OpenSession();
  ASSERT_EQ(Run(client_.Quit()).code, 0);
  server_.RestartWithNewHostKey();

  // First without a handler: the stored key no longer matches, and the refusal has to say so by
  // itself, with the fingerprint of the key now offered.
  client_.OnHostKey = nullptr;
  const RequestOutcome refused = Run(client_.Open());
  EXPECT_EQ(refused.code, sftp_error::kHostKeyRejected);
  EXPECT_THAT(refused.message, HasSubstr("CHANGED"));
  EXPECT_THAT(refused.message, HasSubstr(server_.Fingerprint()));

  // Drops the question from the first log-in, so that entry 0 below is the one about the changed
  // key. The refused open before it asked nobody.
  asked_.clear();
  Answer(HostKeyDecision::kCancel);
  EXPECT_EQ(Run(client_.Open()).code, sftp_error::kHostKeyRejected);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].status, HostKeyStatus::kChanged);
  EXPECT_EQ(asked_[0].fingerprint, server_.Fingerprint());
}

// A key the server rotated away from (it may have leaked) is no longer
// trusted once the new one is trusted always.
TEST_F(SftpHostKeyTest, TrustAlwaysAfterAChangeReplacesTheOldKeyWhichIsThenAChange) {
  // Taken before the restart, while the first key is still the server's, so that it can be brought
  // back at the end.
  const std::string old_key = server_.HostKeys().front();
  Answer(HostKeyDecision::kTrustAlways);
  OpenSession();
  ASSERT_EQ(Run(client_.Quit()).code, 0);
  server_.RestartWithHostKeys({server_.MakeHostKey("rotated", "ed25519")});
  OpenSession();
  ASSERT_EQ(Run(client_.Quit()).code, 0);
  ASSERT_EQ(asked_.size(), 2u);
  EXPECT_EQ(asked_[1].status, HostKeyStatus::kChanged);
  // Comparing the whole file shows that the new line took the old one's place; an appended line
  // would leave two and fail here.
  EXPECT_EQ(OurFile(), ServerName() + " ssh-ed25519 " + PublicKeyBase64(server_.HostKeyPublic()) + "\n");

  // The first key returns. As only the rotated key is on file now, the old one is judged as a
  // change, and without a handler it is refused.
  server_.RestartWithHostKeys({old_key});
  client_.OnHostKey = nullptr;
  const RequestOutcome refused = Run(client_.Open());
  EXPECT_EQ(refused.code, sftp_error::kHostKeyRejected);
  EXPECT_THAT(refused.message, HasSubstr("CHANGED"));
}

// A server that no longer has a key of the type known shows a change, not a
// server never seen. (RSA host keys are left out: the libssh2 of Debian 12
// signs them with SHA-1 only, which OpenSSH's sshd no longer accepts.)
TEST_F(SftpHostKeyTest, AKeyOfAnotherTypeThanTheKnownOneIsAChange) {
  const struct {
    const char* known;
    const char* offered;
    const char* offered_name;
  } cases[] = {
      {.known = "ed25519", .offered = "ecdsa", .offered_name = "ecdsa-sha2-nistp256"},
      {.known = "ecdsa", .offered = "ed25519", .offered_name = "ssh-ed25519"},
  };
  // Each round starts with an empty file and no questions. Trusting the known key is then question
  // 0 and the offered key of the other type is question 1, which must be a change and not an
  // unknown host.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.known);
    asked_.clear();
    local_.Write("ssh_known_hosts", "");
    server_.RestartWithHostKeys({server_.MakeHostKey(std::string("known_") + c.known, c.known)});
    Answer(HostKeyDecision::kTrustAlways);
    OpenSession();
    ASSERT_EQ(Run(client_.Quit()).code, 0);
    server_.RestartWithHostKeys({server_.MakeHostKey(std::string("offered_") + c.offered, c.offered)});
    Answer(HostKeyDecision::kCancel);
    EXPECT_EQ(Run(client_.Open()).code, sftp_error::kHostKeyRejected);
    ASSERT_EQ(asked_.size(), 2u);
    EXPECT_EQ(asked_[1].status, HostKeyStatus::kChanged);
    EXPECT_EQ(asked_[1].key_type, c.offered_name);
  }
}

// The key exchange asks for the type known first: libssh2 on its own would
// take the ECDSA key here.
TEST_F(SftpHostKeyTest, AServerWithSeveralKeysShowsTheOneOfTheKnownType) {
  const std::string ed25519 = server_.HostKeys().front();
  const std::string ecdsa = server_.MakeHostKey("ecdsa_key", "ecdsa");
  server_.RestartWithHostKeys({ecdsa, ed25519});
  // The file is written by hand and names only the ed25519 key, while the server offers ECDSA as
  // well. No handler is set, so the session opens only if the exchange settles on the ed25519 key;
  // the ECDSA one would be refused.
  local_.Write("ssh_known_hosts", ServerName() + " ssh-ed25519 " + PublicKeyBase64(ed25519 + ".pub") + "\n");
  OpenSession();
  ASSERT_EQ(Run(client_.Quit()).code, 0);
  EXPECT_TRUE(asked_.empty());
}

// The same key is revoked for every host in the user's file and trusted in three ways: by our
// file, by the preset fingerprint and by a handler that would say yes. The revocation has to win
// before any of them is looked to.
TEST_F(SftpHostKeyTest, ARevokedKeyIsRefusedWithoutAQuestionEvenWhenTrustedOtherwise) {
  const std::string key = "ssh-ed25519 " + PublicKeyBase64(server_.HostKeyPublic());
  local_.Write("users_known_hosts", "@revoked * " + key + "\n");
  local_.Write("ssh_known_hosts", ServerName() + " " + key + "\n");
  client_.settings.trusted_fingerprint = server_.Fingerprint();
  Answer(HostKeyDecision::kTrustAlways);
  const RequestOutcome refused = Run(client_.Open());
  EXPECT_EQ(refused.code, sftp_error::kHostKeyRejected);
  EXPECT_THAT(refused.message, HasSubstr("REVOKED"));
  EXPECT_THAT(refused.message, HasSubstr(server_.Fingerprint()));
  EXPECT_TRUE(asked_.empty());
  EXPECT_FALSE(client_.Connected());
}

TEST_F(SftpHostKeyTest, KnownHostsOthersMayChangeAreNamedBeforeAKnownKeyPasses) {
  Answer(HostKeyDecision::kTrustAlways);
  OpenSession();
  ASSERT_EQ(Run(client_.Quit()).code, 0);
  // Mode 0666 lets group and others write the file. That brings a warning and not a refusal: the
  // second open still succeeds on the stored key, with no new question.
  ASSERT_EQ(::chmod(local_.File("ssh_known_hosts").c_str(), 0666), 0);
  std::vector<std::string> warned;
  client_.OnKnownHostsOpenToOthers = [&](const std::vector<std::string>& places) { warned = places; };
  OpenSession();
  EXPECT_THAT(warned, ::testing::Contains(local_.File("ssh_known_hosts")));
  EXPECT_EQ(asked_.size(), 1u);
}

TEST_F(SftpHostKeyTest, AKeyTrustedAlwaysThatCannotBeKeptIsSaidAndServesThisConnection) {
  // A plain file stands where the path needs a folder, so the write fails whatever rights the test
  // runs with; taking away permissions would not stop root.
  local_.Write("not_a_folder", "");
  client_.settings.known_hosts_path = local_.File("not_a_folder/ssh_known_hosts");
  std::vector<TrustFileError> reasons;
  client_.OnHostKeyNotKept = [&](const TrustFileError& reason) { reasons.push_back(reason); };
  Answer(HostKeyDecision::kTrustAlways);
  OpenSession();
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(reasons[0].failure, TrustFileFailure::kUnwritable) << reasons[0];
  EXPECT_EQ(reasons[0].place, local_.File("not_a_folder/ssh_known_hosts"));
}

TEST_F(SftpHostKeyTest, HashedEntryInTheUsersFileIsAcceptedSilently) {
  std::ifstream public_key(server_.HostKeyPublic());
  std::string type, base64;
  public_key >> type >> base64;
  const std::string users = local_.File("users_known_hosts");
  // The comment and the certificate authority line for other hosts stand before the real entry, so
  // the reader has to get past both to find it.
  std::ofstream(users) << "# comment\n@cert-authority *.example ssh-ed25519 AAAA\n"
                       << ServerName() << " " << type << " " << base64 << "\n";
  RunShell("ssh-keygen -q -H -f '" + users + "' >/dev/null 2>&1");
  // Makes sure the hashing took place: with the plain name still in the file, the open below could
  // pass without matching a hashed one.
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

// The brackets keep the port's colon apart from those of an IPv6 address. Port 22 is the default
// and leaves the name bare.
TEST(SftpHostKeyNames, PortOtherThan22GetsOpenSshsBracketForm) {
  EXPECT_EQ(KnownHostsName("example.org", 22), "example.org");
  EXPECT_EQ(KnownHostsName("example.org", 2222), "[example.org]:2222");
  EXPECT_EQ(KnownHostsName("2001:db8::1", 2222), "[2001:db8::1]:2222");
}

}  // namespace
