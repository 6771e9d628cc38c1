#pragma once
// What a server's certificate says, in the form a person deciding whether to
// trust it reads it, and why the system's own checks did not accept it.
#include <string>
#include <vector>

// Why the system's checks did not accept a certificate; kNone when they did.
enum class TlsCertificateProblem {
  kNone,
  kUntrustedIssuer,  // self-signed, or signed by a CA the system does not know
  kExpired,          // also "not yet valid"
  kNameMismatch,     // valid, but for another host name or address
  kOther,            // revoked, bad signature, unusable key, ...
};

// The fault's code when the server presented no certificate at all.
constexpr int kTlsNoCertificate = -1;

// One thing the system's checks found wrong, in the order found. The checks
// go on past a fault, so a certificate that is self-signed, for another name
// and expired has all three.
struct TlsCertificateFault {
  int code = 0;    // OpenSSL's verify result (X509_V_ERR_...), or kTlsNoCertificate
  int depth = 0;   // 0: the server's own certificate; 1: its issuer's; ...
  std::string text;  // the system's own words for it, in English
};

struct TlsCertificate {
  std::string subject;     // one line, "CN=ftp.example.com, O=Example"
  std::string issuer;      // same form
  std::string not_before;  // "2026-12-15 10:54:25 UTC"
  std::string not_after;
  // SHA-256 of the DER encoding: "SHA256:" followed by 64 lower-case hex digits.
  std::string fingerprint;
  // The kind of the first fault.
  TlsCertificateProblem problem = TlsCertificateProblem::kNone;
  // The system's own words for the faults, in English, joined by "; ".
  std::string problem_text;
  std::vector<TlsCertificateFault> faults;
  // The DNS names and addresses the certificate is for (its subject's common
  // name when it lists none), and the name or address it was checked
  // against: the server as the user gave it.
  std::vector<std::string> names;
  std::string checked_name;
};

// The answer for a certificate the system did not accept.
enum class TlsTrust { kCancel, kOnce, kAlways };
