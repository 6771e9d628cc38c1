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
// /usr/bin/python3.
//
//   RealFtpServer server(FtpServerKind::Proftpd);
//   client.Connect("127.0.0.1", server.port(), server.user(), server.password());
//   ... upload "a.txt" ...
//   EXPECT_EQ(ReadFile(server.root() + "/a.txt"), "contents");
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ChildProcess;
class TempDir;

enum class FtpServerKind { Vsftpd, Proftpd, PureFtpd, Pyftpdlib };

// How a server is set up beyond its kind.
struct RealFtpServerOptions {
  // Listen on ::1 instead of 127.0.0.1 (vsftpd and pyftpdlib).
  bool ipv6 = false;
  // Bytes per second the server reads from a data connection; 0: no limit
  // (pyftpdlib only). Makes a transfer take long while data keeps moving.
  int read_limit = 0;
};

std::vector<FtpServerKind> AllFtpServerKinds();
// "vsftpd", "proftpd", "pureftpd", "pyftpdlib": usable as a test name suffix.
std::string FtpServerKindName(FtpServerKind kind);

class RealFtpServer {
 public:
  // Throws std::runtime_error when the server does not greet within a few
  // seconds; the message carries the server's own output and log.
  explicit RealFtpServer(FtpServerKind kind, RealFtpServerOptions options = {});
  ~RealFtpServer();
  RealFtpServer(const RealFtpServer&) = delete;
  RealFtpServer& operator=(const RealFtpServer&) = delete;

  FtpServerKind kind() const { return kind_; }
  uint16_t port() const { return port_; }
  // The numeric address it listens on: "127.0.0.1" or "::1".
  std::string host() const { return options_.ipv6 ? "::1" : "127.0.0.1"; }
  std::string user() const;
  std::string password() const;
  // The folder on disk that the user sees as "/": uploads land here.
  std::string root() const { return root_; }
  // One line for failure messages: kind, address, user and folder.
  std::string Describe() const;

 private:
  bool TryStart(std::string& failure);
  std::string Output() const;

  FtpServerKind kind_;
  RealFtpServerOptions options_;
  std::unique_ptr<TempDir> state_;  // outlives process_: destroyed last
  std::string root_;
  uint16_t port_ = 0;
  std::vector<std::string> log_files_;
  std::unique_ptr<ChildProcess> process_;
};
