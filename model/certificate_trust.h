#pragma once
// Whether one connection may go on with a certificate the system's own checks
// did not accept. Only such certificates reach this code; the caller decides
// that. The windowed upload asks the user through a dialog, the window-less
// upload through whatever it has; the rules are the same for both.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/tls_certificate.h"
#include "platform/trust_file.h"

class KnownHosts;

// Asks the user about `certificate`. `changed` is true when the server used
// to present a different certificate, which the user chose to trust always.
using AskAboutCertificateFunction = std::function<TlsTrust(const TlsCertificate& certificate, bool changed)>;

enum class TrustVerdict {
  kKnown,          // the user trusted exactly this certificate always before
  kTrustedOnce,    // for this connection only
  kTrustedAlways,  // and kept in the known hosts
  kRefused,
};

struct TrustDecision {
  TrustVerdict verdict = TrustVerdict::kRefused;
  // Why "always" could not be kept, when it could not: the connection goes on
  // as "once", and the next one will ask again. Each surface words it.
  TrustFileError not_kept{};
  // The fingerprint the known hosts keep for this server, when they keep
  // one; another than the presented one when the certificate changed.
  std::optional<std::string> kept_fingerprint{};
  // The known hosts' file and folders that others may change
  // (KnownHosts::OpenToOthers), for a warning each surface words.
  std::vector<std::string> open_to_others{};

  bool Accepted() const { return verdict != TrustVerdict::kRefused; }
};

// A known host that presents the certificate kept for it goes on without a
// question; one that presents another is asked about with `changed` set; any
// other host is asked about plainly.
TrustDecision DecideCertificateTrust(const std::string& host, int port, const TlsCertificate& certificate,
                                     const KnownHosts& known_hosts, const AskAboutCertificateFunction& ask);
