/*
 * Checks how DecideCertificateTrust weighs a presented certificate against the fingerprint kept
 * for its host and port, and when it puts the question to its callback. The tests prepare a
 * known-hosts file in a temporary folder of their own, run one decision with a scripted answer,
 * then compare the verdict and its details. The table test also reads the file back through
 * Lookup, so a verdict that disagrees with what was stored shows up.
 */
#include "model/certificate_trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <vector>

#include "model/known_hosts.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kKept = "SHA256:" + std::string(64, 'a');
// The table presents this one in each row. Its digit is a letter, so it has an upper-case form for
// the hand-edited line to use.
const std::string kOther = "SHA256:" + std::string(64, 'b');

TlsCertificate Presenting(const std::string& fingerprint) {
  TlsCertificate certificate;
  certificate.subject = "CN=ftp.example.org";
  certificate.fingerprint = fingerprint;
  certificate.problem = TlsCertificateProblem::kUntrustedIssuer;
  return certificate;
}

TEST(CertificateTrust, KnownUnknownAndChangedAgainstEachAnswer) {
  // Seen from the presented certificate: kThis means the file holds kOther, the fingerprint being
  // presented, and kAnother means it holds kKept.
  enum class Kept { kNothing, kThis, kAnother };
  const struct {
    const char* name;
    Kept kept;
    // In the "known" row this is kCancel, so asking by mistake would turn the expected kKnown into
    // a refusal.
    TlsTrust answer;
    bool asked;
    bool changed;
    TrustVerdict verdict;
    std::optional<std::string> kept_after;
  } cases[] = {
      {.name = "unknown, cancel", .kept = Kept::kNothing, .answer = TlsTrust::kCancel, .asked = true, .changed = false,
       .verdict = TrustVerdict::kRefused, .kept_after = std::nullopt},
      {.name = "unknown, once", .kept = Kept::kNothing, .answer = TlsTrust::kOnce, .asked = true, .changed = false,
       .verdict = TrustVerdict::kTrustedOnce, .kept_after = std::nullopt},
      {.name = "unknown, always", .kept = Kept::kNothing, .answer = TlsTrust::kAlways, .asked = true, .changed = false,
       .verdict = TrustVerdict::kTrustedAlways, .kept_after = kOther},
      {.name = "known", .kept = Kept::kThis, .answer = TlsTrust::kCancel, .asked = false, .changed = false,
       .verdict = TrustVerdict::kKnown, .kept_after = kOther},
      {.name = "changed, cancel", .kept = Kept::kAnother, .answer = TlsTrust::kCancel, .asked = true, .changed = true,
       .verdict = TrustVerdict::kRefused, .kept_after = kKept},
      {.name = "changed, once", .kept = Kept::kAnother, .answer = TlsTrust::kOnce, .asked = true, .changed = true,
       .verdict = TrustVerdict::kTrustedOnce, .kept_after = kKept},
      {.name = "changed, always", .kept = Kept::kAnother, .answer = TlsTrust::kAlways, .asked = true, .changed = true,
       .verdict = TrustVerdict::kTrustedAlways, .kept_after = kOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so an "always" stored by one row cannot make the next one known.
    TempDir dir;
    const KnownHosts hosts(dir.File("known_hosts"));
    // Another server's line, and this server's in the upper-case form a hand edit may give.
    std::string file = "other:21 " + kKept + "\n";
    if (c.kept == Kept::kThis) file += "FTP.Example.org:21 SHA256:" + std::string(64, 'B') + "\n";
    dir.Write("known_hosts", file);
    // Remember runs on a file that already has a line for "other"; the last Lookup of the row
    // fails if that line is lost.
    if (c.kept == Kept::kAnother) {
      ASSERT_TRUE(hosts.Remember("ftp.example.org", 21, kKept));
    }
    int questions = 0;
    bool changed = false;
    const TrustDecision decision =
        DecideCertificateTrust("ftp.example.org", 21, Presenting(kOther), hosts,
                               [&](const TlsCertificate& certificate, bool is_changed) {
                                 EXPECT_EQ(certificate.fingerprint, kOther);
                                 ++questions;
                                 changed = is_changed;
                                 return c.answer;
                               });
    EXPECT_EQ(questions, c.asked ? 1 : 0);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(decision.verdict, c.verdict);
    EXPECT_EQ(decision.Accepted(), c.verdict != TrustVerdict::kRefused);
    EXPECT_FALSE(decision.not_kept.Failed()) << decision.not_kept;
    // The decision reports what was kept before the answer took effect. For "changed, always" that
    // is kKept, while the Lookup below already finds kOther.
    const std::optional<std::string> kept_before =
        c.kept == Kept::kNothing ? std::nullopt : std::optional(c.kept == Kept::kThis ? kOther : kKept);
    EXPECT_EQ(decision.kept_fingerprint, kept_before);
    EXPECT_EQ(hosts.Lookup("ftp.example.org", 21), c.kept_after);
    EXPECT_EQ(hosts.Lookup("ftp.example.org", 990), std::nullopt) << "another port is another server";
    EXPECT_EQ(hosts.Lookup("other", 21), kKept);
  }
}

TEST(CertificateTrust, AlwaysThatCannotBeKeptGoesOnOnceAndSaysWhy) {
  TempDir dir;
  // With a plain file named config, the folder config/selvaron cannot be created, whatever rights
  // the test runs with.
  dir.Write("config", "a file where the folder should be");
  const KnownHosts hosts(dir.File("config/selvaron/known_hosts"));
  const TrustDecision decision = DecideCertificateTrust(
      "ftp.example.org", 21, Presenting(kOther), hosts, [](const TlsCertificate&, bool) { return TlsTrust::kAlways; });
  // The answer was kAlways, but the verdict claims only what was achieved: the connection may go
  // on, and not_kept carries the failure and the folder concerned.
  EXPECT_EQ(decision.verdict, TrustVerdict::kTrustedOnce);
  EXPECT_TRUE(decision.Accepted());
  EXPECT_EQ(decision.not_kept.failure, TrustFileFailure::kFolderNotMade) << decision.not_kept;
  EXPECT_EQ(decision.not_kept.place, dir.File("config/selvaron"));
}

TEST(CertificateTrust, ACertificateWithoutAFingerprintIsNeverTakenForAKnownOne) {
  TempDir dir;
  const KnownHosts hosts(dir.File("known_hosts"));
  ASSERT_TRUE(hosts.Remember("h", 21, kKept));
  // Starts false, so the final check also proves that the question was asked, with the empty
  // fingerprint counted as a change from kKept.
  bool changed = false;
  const TrustDecision decision =
      DecideCertificateTrust("h", 21, Presenting(""), hosts, [&](const TlsCertificate&, bool c) {
        changed = c;
        return TlsTrust::kCancel;
      });
  EXPECT_EQ(decision.verdict, TrustVerdict::kRefused);
  EXPECT_TRUE(changed);
}

TEST(CertificateTrust, KnownHostsOthersMayChangeAreWarnedAbout) {
  TempDir dir;
  const KnownHosts hosts(dir.File("known_hosts"));
  ASSERT_TRUE(hosts.Remember("h", 21, kKept));
  // Remember has to come first, as it creates the file whose mode is changed here; 0666 lets group
  // and others write to it.
  ASSERT_EQ(::chmod(hosts.path().c_str(), 0666), 0);
  const TrustDecision decision =
      DecideCertificateTrust("h", 21, Presenting(kKept), hosts, [](const TlsCertificate&, bool) {
        ADD_FAILURE() << "a known certificate is not asked about";
        return TlsTrust::kCancel;
      });
  EXPECT_EQ(decision.verdict, TrustVerdict::kKnown);
  // The warning comes beside the verdict and does not alter it: the certificate is still known,
  // and the path of the file is listed.
  EXPECT_EQ(decision.open_to_others, std::vector<std::string>{hosts.path()});
}

}  // namespace
