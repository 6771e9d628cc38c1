#pragma once
// A real FTP server program started for one test: listening on 127.0.0.1 on a
// free port, serving a fresh temporary folder to one user with a password.
// The constructor returns once the server has sent its 220 greeting; the
// destructor stops the server with every session process it forked and
// removes the folder. Instances are independent, so tests may run several at
// once, in one process or in parallel test processes.
//
// vsftpd, proftpd and pure-ftpd run from the folders that
// scripts/unpack-ftp-servers.sh fills (SELVARON_FTP_SERVERS, by default
// /opt/selvaron-ftp-servers) and need root; pyftpdlib runs under Debian's
// /usr/bin/python3; ftp-srv, which the same script installs from the npm
// registry into that folder, runs under node and serves TLS only in the
// tests.
//
//   RealFtpServer server(FtpServerKind::Proftpd);
//   client.Connect("127.0.0.1", server.port(), server.user(), server.password());
//   ... upload "a.txt" ...
//   EXPECT_EQ(ReadFile(server.root() + "/a.txt"), "contents");
//
// With TLS the server presents a certificate made for it at start (see
// test_certificates.h); certificate().ca is the CA file a client trusts:
//
//   RealFtpServer server(FtpServerKind::Vsftpd, {.tls = FtpTlsMode::Explicit});
//   ::setenv("SSL_CERT_FILE", server.certificate().ca.c_str(), 1);
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_certificates.h"

class ChildProcess;
class TempDir;

enum class FtpServerKind { Vsftpd, Proftpd, PureFtpd, Pyftpdlib, FtpSrv };

// The kinds of the plain FTP matrices.
std::vector<FtpServerKind> AllFtpServerKinds();
// Those and ftp-srv, which the TLS matrices add (FtpServerKindsOffering).
std::vector<FtpServerKind> EveryFtpServerKind();
// "vsftpd", "proftpd", "pureftpd", "pyftpdlib", "ftpsrv": usable as a test
// name suffix.
std::string FtpServerKindName(FtpServerKind kind);

enum class FtpTlsMode {
  None,      // plain FTP
  Explicit,  // plain greeting, then AUTH TLS (ftpes://)
  Implicit,  // TLS from the first byte (ftps://)
};

// "plain", "explicit", "implicit": usable as a test name suffix.
std::string FtpTlsModeName(FtpTlsMode mode);
// Whether the kind can serve that mode: pure-ftpd (built without its
// implicit-only option) and pyftpdlib speak explicit TLS only.
bool OffersTlsMode(FtpServerKind kind, FtpTlsMode mode);
// The kinds that offer the mode, for parameterised tests: ftp-srv only for
// the TLS modes.
std::vector<FtpServerKind> FtpServerKindsOffering(FtpTlsMode mode);

struct RealFtpServerOptions {
  FtpTlsMode tls = FtpTlsMode::None;
  // Which certificate the server presents; ignored without TLS.
  TestCertificateKind certificate = TestCertificateKind::SignedByTestCa;
  // With TLS: refuse USER and PASS before AUTH TLS, and every data
  // connection without PROT P. Off, TLS is offered but plain FTP still works.
  bool require_tls = true;
  // Listen on ::1 instead of 127.0.0.1 (vsftpd and pyftpdlib).
  bool ipv6 = false;
  // Bytes per second the server reads from a data connection, if limited
  // (pyftpdlib, proftpd, and vsftpd, which limits sending as well). Makes a
  // transfer take long while data keeps moving.
  std::optional<int> read_limit{};
  // What the account may rename (pyftpdlib only): "none", "to-free-names",
  // "to-free-names-not-temporary" (see pyftpdlib_server.py); empty: anything.
  std::string renames{};
  // proftpd only: load mod_digest, which answers HASH, XSHA256 and the
  // like with the hash of a stored file.
  bool hashes = false;
};

// The numeric address a server with these options listens on.
inline std::string LoopbackAddress(const RealFtpServerOptions& options) {
  return options.ipv6 ? "::1" : "127.0.0.1";
}

class RealFtpServer {
 public:
  using Options = RealFtpServerOptions;

  // Throws std::runtime_error when the server does not greet within a few
  // seconds (through TLS in implicit mode); the message carries the server's
  // own output and log. Throws as well when the kind does not offer the
  // options' TLS mode.
  explicit RealFtpServer(FtpServerKind kind);
  RealFtpServer(FtpServerKind kind, const Options& options);
  ~RealFtpServer();
  RealFtpServer(const RealFtpServer&) = delete;
  RealFtpServer& operator=(const RealFtpServer&) = delete;

  FtpServerKind kind() const { return kind_; }
  const Options& options() const { return options_; }
  // The files of the certificate the server presents, and the test CA's;
  // all empty without TLS.
  const TestCertificate& certificate() const { return certificate_; }
  uint16_t port() const { return port_; }
  // The numeric address it listens on: "127.0.0.1" or "::1".
  std::string host() const { return LoopbackAddress(options_); }
  std::string user() const;
  std::string password() const;
  // The folder on disk that the user sees as "/": uploads land here.
  std::string root() const { return root_; }
  // One line for failure messages: kind, TLS, address, user and folder.
  std::string Describe() const;

 private:
  bool TryStart(std::string& failure);
  std::string Output() const;

  FtpServerKind kind_;
  Options options_;
  std::unique_ptr<TempDir> state_;  // outlives process_: destroyed last
  TestCertificate certificate_;
  std::string root_;
  uint16_t port_ = 0;
  std::vector<std::string> log_files_;
  std::unique_ptr<ChildProcess> process_;
};
