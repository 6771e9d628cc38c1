// The reasons the certificate question gives, one German sentence per fault
// the system's checks found.
#include "ui/certificate_reasons.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <string>
#include <vector>

namespace {

// The defaults describe an accepted certificate with one name, so a row states just what differs
// from that. A row without reasons expects an empty list.
struct Case {
  const char* name;
  std::vector<TlsCertificateFault> faults{};
  std::vector<std::string> names{"selvaron-test.local"};
  TlsCertificateProblem problem = TlsCertificateProblem::kNone;
  QStringList reasons{};
};

// A fault at depth 0, in the server's own certificate. The text "English" appears in no expected
// sentence, so a reason that passed the system's words through would fail.
TlsCertificateFault Own(int code) { return {code, 0, "English"}; }
// A fault one step up the chain, in the issuer's certificate. Depth changes the sentence: an
// expired certificate gives kExpired at depth 0, but "Das Zertifikat seines Ausstellers ist
// abgelaufen." at depth 1.
TlsCertificateFault Chain(int code) { return {code, 1, "English"}; }

const QString kSelfSigned =
    QStringLiteral("Das Zertifikat ist selbst signiert: keine Stelle, der das System vertraut, bürgt dafür.");
// The first name is the default of Case::names, the second the checked_name set in the loop;
// changing either means changing this text.
const QString kWrongName = QStringLiteral("Das Zertifikat ist ausgestellt für selvaron-test.local, nicht für 127.0.0.1.");
// The loop's not_after, 2020-02-01, with the day put first.
const QString kExpired = QStringLiteral("Das Zertifikat ist abgelaufen am 01.02.2020 00:00:00 UTC.");

TEST(CertificateReasons, EachFaultIsOneGermanSentenceInTheOrderFound) {
  // Three rows show rules beyond the plain mapping of code to sentence. "many names" gives six
  // names, of which four are listed and the rest counted as "2 weitere". "every fault, once each"
  // gives four faults but expects three sentences, because the address and host name mismatches
  // read the same and the repeat is dropped. "kind only" has no faults, so the sentence comes from
  // the problem kind and cannot say which names are meant.
  const Case cases[] = {
      {.name = "accepted", .reasons = {}},
      {.name = "self-signed", .faults = {Own(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT)}, .reasons = {kSelfSigned}},
      {.name = "expired", .faults = {Own(X509_V_ERR_CERT_HAS_EXPIRED)}, .reasons = {kExpired}},
      {.name = "not yet valid",
       .faults = {Own(X509_V_ERR_CERT_NOT_YET_VALID)},
       .reasons = {"Das Zertifikat ist noch nicht gültig, erst ab 01.01.2020 00:00:00 UTC."}},
      {.name = "host name", .faults = {Own(X509_V_ERR_HOSTNAME_MISMATCH)}, .reasons = {kWrongName}},
      {.name = "address", .faults = {Own(X509_V_ERR_IP_ADDRESS_MISMATCH)}, .reasons = {kWrongName}},
      {.name = "many names",
       .faults = {Own(X509_V_ERR_IP_ADDRESS_MISMATCH)},
       .names = {"a.example", "b.example", "c.example", "d.example", "e.example", "f.example"},
       .reasons = {"Das Zertifikat ist ausgestellt für a.example, b.example, c.example, d.example und 2 weitere, "
                   "nicht für 127.0.0.1."}},
      {.name = "no name",
       .faults = {Own(X509_V_ERR_IP_ADDRESS_MISMATCH)},
       .names = {},
       .reasons = {"Das Zertifikat nennt keinen Namen, auch nicht 127.0.0.1."}},
      {.name = "unknown issuer",
       .faults = {Own(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)},
       .reasons = {"Das Zertifikat ist von einer unbekannten Stelle ausgestellt."}},
      {.name = "every fault, once each",
       .faults = {Own(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT), Own(X509_V_ERR_IP_ADDRESS_MISMATCH),
                  Own(X509_V_ERR_HOSTNAME_MISMATCH), Own(X509_V_ERR_CERT_HAS_EXPIRED)},
       .reasons = {kSelfSigned, kWrongName, kExpired}},
      {.name = "revoked",
       .faults = {Own(X509_V_ERR_CERT_REVOKED)},
       .reasons = {"Das Zertifikat ist von seinem Aussteller widerrufen."}},
      {.name = "not for servers",
       .faults = {Own(X509_V_ERR_INVALID_PURPOSE)},
       .reasons = {"Das Zertifikat ist nicht für Server bestimmt."}},
      {.name = "issuer expired",
       .faults = {Chain(X509_V_ERR_CERT_HAS_EXPIRED)},
       .reasons = {"Das Zertifikat seines Ausstellers ist abgelaufen."}},
      {.name = "self-signed issuer",
       .faults = {Chain(X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN)},
       .reasons = {"Das Zertifikat ist von einer selbst signierten Stelle ausgestellt, der das System nicht "
                   "vertraut."}},
      {.name = "issuer no CA",
       .faults = {Chain(X509_V_ERR_INVALID_CA)},
       .reasons = {"Sein Aussteller darf keine Zertifikate ausstellen."}},
      {.name = "no certificate",
       .faults = {Own(kTlsNoCertificate)},
       .reasons = {"Der Server hat kein Zertifikat vorgelegt."}},
      {.name = "a fault without a sentence of its own",
       .faults = {Own(X509_V_ERR_UNSPECIFIED)},
       .reasons = {"Das System erkennt das Zertifikat nicht an."}},
      // A resumed session or a caller that gives only the kind.
      {.name = "kind only",
       .problem = TlsCertificateProblem::kNameMismatch,
       .reasons = {"Das Zertifikat gilt für einen anderen Namen."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsCertificate certificate;
    certificate.not_before = "2020-01-01 00:00:00 UTC";
    certificate.not_after = "2020-02-01 00:00:00 UTC";
    certificate.faults = c.faults;
    certificate.names = c.names;
    certificate.checked_name = "127.0.0.1";
    certificate.problem = c.problem;
    // Compares whole lists, so a missing, extra, repeated or reordered sentence fails too.
    EXPECT_EQ(CertificateReasons(certificate), c.reasons);
  }
}

TEST(CertificateReasons, DatesReadTheGermanWayAndAnythingElseStaysAsItIs) {
  // Just the date part is rearranged; time and zone are carried over unchanged.
  EXPECT_EQ(GermanDate("2027-12-15 10:54:25 UTC"), "15.12.2027 10:54:25 UTC");
  // A date in another layout comes back untouched rather than half converted, and so does an empty
  // one.
  EXPECT_EQ(GermanDate("Dec 15 10:54:25 2027 GMT"), "Dec 15 10:54:25 2027 GMT");
  EXPECT_EQ(GermanDate(""), "");
}

}  // namespace
