#pragma once
// Server certificates for TLS tests, made at test time by the openssl
// command-line tool in a folder the caller owns (a server's state folder).
// Every kind comes with the same private test CA: a client that trusts only
// that CA (as its CA file, or through SSL_CERT_FILE, which OpenSSL reads for
// its default verify paths) accepts SignedByTestCa and refuses each of the
// others for one reason of its own.
//
//   TestCertificate cert = MakeTestCertificate(TestCertificateKind::Expired, dir.path());
//   ::setenv("SSL_CERT_FILE", cert.ca.c_str(), 1);
//   ... the client must now fail with "certificate expired" ...
#include <string>

enum class TestCertificateKind {
  // For 127.0.0.1, ::1 and localhost (IP and DNS subject alternative names),
  // valid now, issued by the test CA.
  SignedByTestCa,
  // For the same names and valid now, but issued by itself: untrusted.
  SelfSigned,
  // For the same names and issued by the test CA, but valid only in 2020.
  Expired,
  // Valid now and issued by the test CA, but for wrong.example only.
  WrongName,
  // Valid now, but issued by itself and for selvaron-test.local only: two
  // reasons to refuse it, both of which the checks must find.
  SelfSignedWrongName,
};

// "ca_signed", "self_signed", "expired", "wrong_name",
// "self_signed_wrong_name": usable in test names.
std::string TestCertificateKindName(TestCertificateKind kind);

struct TestCertificate {
  std::string certificate;  // PEM file: the server's certificate
  std::string key;          // PEM file: its private key, unencrypted
  std::string key_and_certificate;  // PEM file: both, for servers that want one file
  std::string ca;           // PEM file: the test CA's certificate (for every kind)
  // "AB:CD:..." over the DER form of the certificate, as a client that
  // remembers a trusted certificate would compute it.
  std::string sha256_fingerprint;
};

// Writes the files into folder (which must exist) and returns their paths.
// Throws std::runtime_error with openssl's output when a step fails.
TestCertificate MakeTestCertificate(TestCertificateKind kind, const std::string& folder);
