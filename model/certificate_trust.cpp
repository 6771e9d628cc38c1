/*
 * The presented fingerprint is compared with the one kept for the host and port, and the user is
 * asked when they do not match. The lookup runs once, before the question, so the result reports
 * what was kept earlier even if the answer stores a new fingerprint.
 */
#include "model/certificate_trust.h"

#include "model/known_hosts.h"

namespace {

TrustDecision Made(TrustVerdict verdict, TrustFileError not_kept = {}) {
  TrustDecision decision;
  decision.verdict = verdict;
  decision.not_kept = std::move(not_kept);
  return decision;
}

TrustDecision Decide(const std::string& host, int port, const TlsCertificate& certificate,
                     const KnownHosts& known_hosts, const AskAboutCertificateFunction& ask,
                     const std::optional<std::string>& kept) {
  const std::string presented = NormalizeFingerprint(certificate.fingerprint);
  // An empty presented fingerprint never matches, not even an empty kept one; the user is asked
  // instead.
  if (kept && !presented.empty() && *kept == presented) return Made(TrustVerdict::kKnown);
  switch (ask(certificate, kept.has_value())) {
    case TlsTrust::kOnce:
      return Made(TrustVerdict::kTrustedOnce);
    case TlsTrust::kAlways: {
      TrustFileError error;
      if (known_hosts.Remember(host, port, certificate.fingerprint, &error)) return Made(TrustVerdict::kTrustedAlways);
      return Made(TrustVerdict::kTrustedOnce, std::move(error));
    }
    case TlsTrust::kCancel:
      break;
  }
  // Reached by kCancel and by any value the switch does not name, so refusal is the default.
  return Made(TrustVerdict::kRefused);
}

}  // namespace

TrustDecision DecideCertificateTrust(const std::string& host, int port, const TlsCertificate& certificate,
                                     const KnownHosts& known_hosts, const AskAboutCertificateFunction& ask) {
  const std::optional<std::string> kept = known_hosts.Lookup(host, port);
  TrustDecision decision = Decide(host, port, certificate, known_hosts, ask, kept);
  decision.kept_fingerprint = kept;
  // Asked after Decide, so that what Remember may have written is covered too.
  decision.open_to_others = known_hosts.OpenToOthers();
  return decision;
}
