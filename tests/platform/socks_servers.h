#pragma once
// Real SOCKS servers for the socket tests: danted (SOCKS 4, 4A, 5 with and
// without user name/password) and microsocks (SOCKS 5). A missing binary is a
// test failure, never a silent skip: CI installs both (scripts/install-deps.sh).
#include <QProcess>
#include <memory>
#include <string>

#include "tests/support/temp_dir.h"

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();
// Blocks (briefly) until something accepts connections on 127.0.0.1:port.
bool WaitForPort(int port, int timeout_ms);

class SocksServer {
 public:
  ~SocksServer();
  // Empty string on success, else why the server could not start.
  // danted without authentication (its user name method checks the system's
  // password database; user/password is covered with microsocks).
  std::string StartDanted();
  std::string StartMicrosocks(const std::string& user = {}, const std::string& password = {});
  int port() const { return port_; }

 private:
  std::string Launch(const std::string& program, const QStringList& args);
  TempDir dir_;
  std::unique_ptr<QProcess> process_;
  int port_ = 0;
};
