#include "model/certificate_trust.h"

#include "model/known_hosts.h"

namespace {

std::string OpenToOthersWarning(const std::vector<std::string>& places) {
  if (places.empty()) return {};
  std::string text = "Warnung: Andere Benutzer können die Liste der vertrauten Zertifikate ändern und so jedes "
                     "Zertifikat vertraut machen. Nur der eigene Benutzer sollte schreiben dürfen:";
  for (const std::string& place : places) text += "\n" + place;
  return text;
}

TrustDecision Made(TrustVerdict verdict, std::string message = {}) {
  TrustDecision decision;
  decision.verdict = verdict;
  decision.message = std::move(message);
  return decision;
}

TrustDecision Decide(const std::string& host, int port, const TlsCertificate& certificate,
                     const KnownHosts& known_hosts, const AskAboutCertificateFunction& ask,
                     const std::optional<std::string>& kept) {
  const std::string presented = NormalizeFingerprint(certificate.fingerprint);
  if (kept && !presented.empty() && *kept == presented) return Made(TrustVerdict::kKnown);
  switch (ask(certificate, kept.has_value())) {
    case TlsTrust::kOnce:
      return Made(TrustVerdict::kTrustedOnce);
    case TlsTrust::kAlways: {
      std::string error;
      if (known_hosts.Remember(host, port, certificate.fingerprint, &error)) return Made(TrustVerdict::kTrustedAlways);
      return Made(TrustVerdict::kTrustedOnce,
                  error + " Das Zertifikat gilt deshalb nur für diese Verbindung; beim nächsten Mal kommt die Frage "
                          "wieder.");
    }
    case TlsTrust::kCancel:
      break;
  }
  return Made(TrustVerdict::kRefused);
}

}  // namespace

TrustDecision DecideCertificateTrust(const std::string& host, int port, const TlsCertificate& certificate,
                                     const KnownHosts& known_hosts, const AskAboutCertificateFunction& ask) {
  const std::optional<std::string> kept = known_hosts.Lookup(host, port);
  TrustDecision decision = Decide(host, port, certificate, known_hosts, ask, kept);
  decision.kept_fingerprint = kept;
  decision.open_to_others = known_hosts.OpenToOthers();
  const std::string warning = OpenToOthersWarning(decision.open_to_others);
  if (!warning.empty()) decision.message = decision.message.empty() ? warning : warning + "\n\n" + decision.message;
  return decision;
}
