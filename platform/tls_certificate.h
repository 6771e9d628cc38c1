#pragma once
// What a server's certificate says, in the form a person deciding whether to
// trust it reads it, and why the system's own checks did not accept it.
#include <string>

// Why the system's checks did not accept a certificate; kNone when they did.
enum class TlsCertificateProblem {
  kNone,
  kUntrustedIssuer,  // self-signed, or signed by a CA the system does not know
  kExpired,          // also "not yet valid"
  kNameMismatch,     // valid, but for another host name or address
  kOther,            // revoked, bad signature, unusable key, ...
};

struct TlsCertificate {
  std::string subject;     // one line, "CN=ftp.example.com, O=Example"
  std::string issuer;      // same form
  std::string not_before;  // "2026-12-15 10:54:25 UTC"
  std::string not_after;
  // SHA-256 of the DER encoding: "SHA256:" followed by 64 lower-case hex digits.
  std::string fingerprint;
  TlsCertificateProblem problem = TlsCertificateProblem::kNone;
  std::string problem_text;  // the system's own words for it, in English
};

// The answer for a certificate the system did not accept.
enum class TlsTrust { kCancel, kOnce, kAlways };
