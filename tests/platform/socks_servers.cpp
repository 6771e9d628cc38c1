/*
 * Starts a real SOCKS server as a child process on loopback and stops it again. Each Start method
 * picks a port, stores it in port_ and builds the arguments; Launch then runs the program and
 * polls that port until it accepts a connection. Failures come back as text, with an empty string
 * for success. The destructor ends the process.
 */
#include "tests/platform/socks_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QThread>

// Binding to port 0 lets the kernel choose, and getsockname tells which port it chose. The socket
// is closed before returning, so nothing reserves the port until the server binds it.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  socklen_t len = sizeof sin;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  close(fd);
  return ntohs(sin.sin_port);
}

// Each try uses a new socket, with 20 ms between tries. The time is checked only before a try, so
// a timeout of 0 returns false without trying.
bool WaitForPort(int port, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeout_ms) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
    close(fd);
    if (ok) return true;
    QThread::msleep(20);
  }
  return false;
}

// The process is stopped here, before the members are destroyed, so dir_ with its configuration
// outlives it. A server still running 3 seconds after the polite request is killed.
SocksServer::~SocksServer() {
  if (process_) {
    process_->terminate();  // danted stops its worker processes on SIGTERM
    if (!process_->waitForFinished(3000)) {
      process_->kill();
      process_->waitForFinished(3000);
    }
  }
}

// Needs port_ set beforehand. The fixed folders are searched in order, not PATH, and the first
// executable found decides the result: if it fails to start, later folders are not tried.
std::string SocksServer::Launch(const std::string& program, const QStringList& args) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/usr/local/sbin/", "/usr/local/bin/"}) {
    std::string path = std::string(dir) + program;
    if (access(path.c_str(), X_OK) != 0) continue;
    process_ = std::make_unique<QProcess>();
    // Error output goes to the test's own, so a server's complaint shows beside the failure.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->start(QString::fromStdString(path), args);
    if (!process_->waitForStarted(3000)) return program + " did not start";
    QElapsedTimer t;
    t.start();
    // Waiting in 50 ms slices lets the 5-second limit be checked between them.
    while (!WaitForPort(port_, 50)) {
      if (process_->state() == QProcess::NotRunning) return program + " exited at start";
      if (t.elapsed() > 5000) return program + " does not accept connections";
    }
    return {};
  }
  return program + " is not installed (scripts/install-deps.sh test installs it)";
}

std::string SocksServer::StartDanted() {
  // The port must be chosen first, because it is written into the configuration text below.
  port_ = FreeLoopbackPort();
  std::string method = "none";
  std::string conf =
      "logoutput: /dev/null\n"
      "internal: 127.0.0.1 port = " + std::to_string(port_) + "\n"
      "external: 127.0.0.1\n"
      "clientmethod: none\n"
      "socksmethod: " + method + "\n"
      "user.privileged: root\n"
      "user.unprivileged: nobody\n"
      "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
      "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n";
  dir_.Write("danted.conf", conf);
  // The process id file goes into the test's own folder as well.
  return Launch("danted", {"-f", QString::fromStdString(dir_.File("danted.conf")), "-p",
                           QString::fromStdString(dir_.File("danted.pid")), "-N", "1"});
}

std::string SocksServer::StartMicrosocks(const std::string& user, const std::string& password) {
  port_ = FreeLoopbackPort();
  QStringList args{"-i", "127.0.0.1", "-p", QString::number(port_)};
  // Without a user name both options are left out, and a password given alone is ignored.
  if (!user.empty()) args << "-u" << QString::fromStdString(user) << "-P" << QString::fromStdString(password);
  return Launch("microsocks", args);
}
