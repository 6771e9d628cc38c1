/*
 * Makes saving fail for both trust lists, certificates and SSH host keys, and checks the German
 * texts built from the outcome. The failures come from real calls on a temporary folder. One lands
 * inside the certificate decision, the other in a separate error value; a table then puts both
 * through the same checks.
 */
#include "ui/trust_store_texts.h"

#include <gtest/gtest.h>

#include "model/known_hosts.h"
#include "sftp/host_keys.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kFingerprint = "SHA256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Either list fails alike when its folder cannot be made; the window says so
// in its own language, naming the place, and that the answer serves this
// connection only. Likewise for places others may change.
TEST(TrustStoreTexts, EitherListsFailureAndOpenPlacesAreSaidInGermanNamingThePlace) {
  TempDir dir;
  // A regular file named config blocks config/selvaron: no folder can be made beneath a file, not
  // even by root, whom permission bits would not stop.
  dir.Write("config", "a file where the folder should be");
  const std::string folder = dir.File("config/selvaron");
  TrustDecision certificate{.verdict = TrustVerdict::kTrustedOnce};
  TrustFileError host_key;
  ASSERT_FALSE(KnownHosts(folder + "/known_hosts").Remember("h", 21, kFingerprint, &certificate.not_kept));
  ASSERT_FALSE(RememberHostKey(folder + "/ssh_known_hosts", "h", "ssh-ed25519", "key", &host_key));
  const std::vector<std::string> places = {dir.File("config")};
  certificate.open_to_others = places;
  const struct {
    const char* name;
    QString not_kept;
    QString open;
  } cases[] = {
      {.name = "certificates", .not_kept = CertificateTrustMessage(certificate),
       .open = CertificatesOpenToOthersText(places)},
      {.name = "host keys", .not_kept = HostKeyNotKeptText(host_key), .open = HostKeysOpenToOthersText(places)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString made = QStringLiteral("Der Ordner %1 kann nicht angelegt werden (").arg(QString::fromStdString(folder));
    // Searched for anywhere, since the certificate text opens with the warning about open places,
    // as the last check shows.
    EXPECT_TRUE(c.not_kept.contains(made)) << c.not_kept.toStdString();
    EXPECT_TRUE(c.not_kept.contains(QStringLiteral("nur für diese Verbindung"))) << c.not_kept.toStdString();
    EXPECT_TRUE(c.open.startsWith(QStringLiteral("Warnung: Andere Benutzer"))) << c.open.toStdString();
    EXPECT_TRUE(c.open.endsWith(u'\n' + QString::fromStdString(places[0]))) << c.open.toStdString();
  }
  EXPECT_TRUE(CertificateTrustMessage(certificate).startsWith(CertificatesOpenToOthersText(places) + "\n\n"));
}

}  // namespace
