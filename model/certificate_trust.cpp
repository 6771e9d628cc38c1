#include "model/certificate_trust.h"

#include "model/known_hosts.h"

TrustDecision DecideCertificateTrust(const std::string& host, int port, const TlsCertificate& certificate,
                                     const KnownHosts& known_hosts, const AskAboutCertificateFunction& ask) {
  const std::string presented = NormalizeFingerprint(certificate.fingerprint);
  const std::optional<std::string> kept = known_hosts.Lookup(host, port);
  if (kept && !presented.empty() && *kept == presented) return {TrustVerdict::kKnown, {}};
  switch (ask(certificate, kept.has_value())) {
    case TlsTrust::kOnce:
      return {TrustVerdict::kTrustedOnce, {}};
    case TlsTrust::kAlways: {
      std::string error;
      if (known_hosts.Remember(host, port, certificate.fingerprint, &error)) return {TrustVerdict::kTrustedAlways, {}};
      return {
          TrustVerdict::kTrustedOnce,
          error + " Das Zertifikat gilt deshalb nur für diese Verbindung; beim nächsten Mal kommt die Frage wieder."};
    }
    case TlsTrust::kCancel:
      break;
  }
  return {TrustVerdict::kRefused, {}};
}
