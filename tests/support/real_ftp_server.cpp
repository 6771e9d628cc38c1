/*
 * Starts a real FTP server as a child process and proves it ready by reading its 220 greeting over
 * a real connection. The constructor prepares the served folder and any certificate once, then
 * makes start attempts that each pick a port, build the launch, spawn the process and poll it
 * until it greets, exits or runs out of time. A failed start throws with the tails of the server's
 * logs. The destructor stops the process and then waits for the port to refuse connections. The
 * remaining functions list and name server kinds and TLS modes, so that tests can be parameterised
 * over them.
 */
#include "tests/support/real_ftp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "platform/address_list.h"
#include "tests/support/child_process.h"
#include "tests/support/ftp_test_account.h"
#include "tests/support/real_ftp_server_launch.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
// Limits one attempt, not the whole start: connecting, the TLS handshake and reading the greeting
// all draw on the same deadline.
constexpr auto kStartTimeout = std::chrono::seconds(5);
// A port picked here can be taken by someone else before the server binds
// it; the server then exits at once and is started again on another port.
constexpr int kStartAttempts = 3;
constexpr std::size_t kLogTailBytes = 4000;

// Owns one descriptor and closes it on scope exit. Copying is deleted because two owners would
// close the same number twice, possibly after it had been reused.
class Socket {
 public:
  explicit Socket(int family = AF_INET) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() { if (fd_ >= 0) ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Binding to port 0 makes the kernel choose a free port, which getsockname then reads back. The
// probe socket closes on return, leaving the port for the server to bind.
uint16_t PickFreePort(const std::string& host) {
  const SocketAddress any = *NumericAddress(host, 0);
  Socket probe(any.family());
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::bind(probe.fd(), any.get(), any.length) != 0 ||
      ::getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot find a free port on " + host);
  return AddressPort(address);
}

bool Connect(const Socket& socket, const std::string& host, uint16_t port) {
  const SocketAddress address = *NumericAddress(host, port);
  return ::connect(socket.fd(), address.get(), address.length) == 0;
}

// Reads until a complete reply: a line of three digits and a space, after
// any number of continuation lines. Empty on time-out or close.
std::string ReadReply(const Socket& socket, Clock::time_point deadline) {
  std::string received;
  while (Clock::now() < deadline) {
    // The receive time-out is set anew before each read to what is left of the deadline, so a
    // server that trickles bytes cannot extend the wait. With 1250000 microseconds left, the
    // timeval becomes 1 s and 250000 microseconds.
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    timeval wait{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[1024];
    ssize_t got = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
    std::size_t line_start = 0;
    // Scans from the start after each read, so a line split over two reads is still seen whole. In
    // "220-Hello\r\n220 Ready\r\n" the first line has '-' at index 3 and is passed over; the
    // second has a space there and ends the reply. The text returned includes the continuation
    // lines.
    for (std::size_t end; (end = received.find('\n', line_start)) != std::string::npos; line_start = end + 1) {
      if (end - line_start >= 4 && received[line_start + 3] == ' ') return received;
    }
  }
  return {};
}

// The greeting of an implicit TLS server: a TLS handshake first, without
// checking the certificate (that is the tests' business, not the start's),
// then a 220 through it. Empty on time-out, close or a failed handshake.
std::string ReadGreetingThroughTls(const Socket& socket, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  // A zero timeval would switch the time-out off and let the handshake block for good, so a spent
  // deadline returns here.
  if (left.count() <= 0) return {};
  timeval wait{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!context) return {};
  std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), SSL_free);
  // SSL_set_fd leaves ownership of the descriptor with the caller, so the Socket still closes it
  // after the SSL object is freed.
  if (!tls || SSL_set_fd(tls.get(), socket.fd()) != 1 || SSL_connect(tls.get()) != 1) return {};
  std::string received;
  char buffer[1024];
  // One line is enough here, as the caller looks only at the first three characters.
  while (received.find('\n') == std::string::npos) {
    int got = SSL_read(tls.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  SSL_shutdown(tls.get());
  return received;
}

std::string ReadTail(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  // Keeps the end of a long log: 5000 bytes become "..." and the last 4000. A file that cannot be
  // opened gives empty text.
  if (text.size() > kLogTailBytes) text = "..." + text.substr(text.size() - kLogTailBytes);
  return text;
}

void PrepareRoot(const std::string& state_dir, const std::string& root, FtpServerKind kind) {
  // The sessions run as the test account, which must reach the root through
  // the state folder (private by default) and write into it.
  ::chmod(state_dir.c_str(), 0755);
  std::filesystem::create_directory(root);
  // For these kinds the test account is made on first use and given the root; for the others the
  // folder stays with the user running the tests.
  if (RunsAsSystemAccount(kind)) {
    const FtpTestAccount& account = EnsureFtpTestAccount();
    if (::chown(root.c_str(), account.uid, account.gid) != 0)
      throw std::runtime_error("cannot hand " + root + " to " + account.name);
  }
}

}  // namespace

std::vector<FtpServerKind> AllFtpServerKinds() {
  return {FtpServerKind::Vsftpd, FtpServerKind::Proftpd, FtpServerKind::PureFtpd, FtpServerKind::Pyftpdlib};
}

std::vector<FtpServerKind> EveryFtpServerKind() {
  std::vector<FtpServerKind> kinds = AllFtpServerKinds();
  kinds.push_back(FtpServerKind::FtpSrv);
  return kinds;
}

std::string FtpServerKindName(FtpServerKind kind) {
  switch (kind) {
    case FtpServerKind::Vsftpd: return "vsftpd";
    case FtpServerKind::Proftpd: return "proftpd";
    case FtpServerKind::PureFtpd: return "pureftpd";
    case FtpServerKind::Pyftpdlib: return "pyftpdlib";
    case FtpServerKind::FtpSrv: return "ftpsrv";
  }
  return "unknown";
}

std::string FtpTlsModeName(FtpTlsMode mode) {
  switch (mode) {
    case FtpTlsMode::None: return "plain";
    case FtpTlsMode::Explicit: return "explicit";
    case FtpTlsMode::Implicit: return "implicit";
  }
  return "unknown";
}

bool OffersTlsMode(FtpServerKind kind, FtpTlsMode mode) {
  if (mode != FtpTlsMode::Implicit) return true;
  return kind == FtpServerKind::Vsftpd || kind == FtpServerKind::Proftpd || kind == FtpServerKind::FtpSrv;
}

std::vector<FtpServerKind> FtpServerKindsOffering(FtpTlsMode mode) {
  std::vector<FtpServerKind> kinds;
  // OffersTlsMode accepts every kind for None, so ftp-srv is kept out of the plain FTP list by the
  // choice of starting list, not by the filter. Explicit yields all five kinds; Implicit yields
  // vsftpd, proftpd and ftp-srv.
  for (FtpServerKind kind : mode == FtpTlsMode::None ? AllFtpServerKinds() : EveryFtpServerKind())
    if (OffersTlsMode(kind, mode)) kinds.push_back(kind);
  return kinds;
}

RealFtpServer::RealFtpServer(FtpServerKind kind) : RealFtpServer(kind, Options{}) {}

RealFtpServer::RealFtpServer(FtpServerKind kind, const Options& options)
    : kind_(kind), options_(options), state_(std::make_unique<TempDir>()) {
  if (!OffersTlsMode(kind_, options_.tls))
    throw std::runtime_error(FtpServerKindName(kind_) + " offers no " + FtpTlsModeName(options_.tls) + " TLS");
  root_ = state_->File("root");
  PrepareRoot(state_->path(), root_, kind_);
  // Made before the first attempt, so a retry on another port presents the same certificate.
  if (options_.tls != FtpTlsMode::None) {
    const std::string folder = state_->File("tls");
    std::filesystem::create_directory(folder);
    certificate_ = MakeTestCertificate(options_.certificate, folder);
  }
  std::string failure;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (TryStart(failure)) return;
    // Must be asked before process_ is reset. Only a server that has exited is worth another port;
    // one still running but silent or greeting wrongly would do the same again, so the loop ends.
    bool may_have_lost_its_port = !process_->Running();
    failure += "\n--- server output ---\n" + Output();
    process_.reset();
    if (!may_have_lost_its_port) break;
  }
  throw std::runtime_error(Describe() + " did not start: " + failure);
}

namespace {

bool PortTakesConnections(const std::string& host, uint16_t port) {
  const Socket socket(NumericAddress(host, port)->family());
  return Connect(socket, host, port);
}

}  // namespace

RealFtpServer::~RealFtpServer() {
  // The server has to be stopped before the port is polled, or the loop would find it accepting in
  // every round. The sleeps add up to at most 150 times 20 ms, or 3 s, after which destruction
  // goes on regardless.
  process_.reset();
  // A session process that left the server's process tree (pure-ftpd's do)
  // still holds the listening socket until it notices its client is gone;
  // the port counts as free only once it refuses.
  for (int round = 0; round < 150 && port_ != 0 && PortTakesConnections(host(), port_); ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string RealFtpServer::user() const { return kFtpTestUser; }
std::string RealFtpServer::password() const { return kFtpTestPassword; }

std::string RealFtpServer::Describe() const {
  std::string tls = options_.tls == FtpTlsMode::None
                        ? ""
                        : " (" + FtpTlsModeName(options_.tls) + " TLS" + (options_.require_tls ? " required" : "") +
                              ", " + TestCertificateKindName(options_.certificate) + " certificate)";
  return FtpServerKindName(kind_) + tls + " on " + host() + " port " + std::to_string(port_) + " as " + user() + ", root " +
         root_;
}

bool RealFtpServer::TryStart(std::string& failure) {
  // Chosen anew in each attempt, and before PrepareServer, which is given the port.
  port_ = PickFreePort(host());
  uid_t uid = 0;
  gid_t gid = 0;
  if (RunsAsSystemAccount(kind_)) {
    uid = EnsureFtpTestAccount().uid;
    gid = EnsureFtpTestAccount().gid;
  }
  ServerLaunch launch =
      PrepareServer(kind_, {state_->path(), root_, port_, user(), password(), uid, gid, options_, certificate_});
  log_files_ = launch.log_files;
  // output.log goes in front because front() is handed to the child process below, and Output()
  // prints the files in this order.
  log_files_.insert(log_files_.begin(), state_->File("output.log"));
  process_ = std::make_unique<ChildProcess>(launch.argv, log_files_.front());

  auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline) {
    // Checked before each connect, so a server that died ends the attempt at once instead of using
    // up the 5 s.
    if (!process_->Running()) {
      failure = "the server " + process_->ExitDescription();
      return false;
    }
    // A new socket each round, since the state of one whose connect failed is unspecified.
    Socket socket(NumericAddress(host(), port_)->family());
    if (!Connect(socket, host(), port_)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const bool implicit_tls = options_.tls == FtpTlsMode::Implicit;
    std::string greeting = implicit_tls ? ReadGreetingThroughTls(socket, deadline) : ReadReply(socket, deadline);
    // Matches at position 0 only. An empty greeting, from a time-out, a close or a failed
    // handshake, therefore fails too and is reported as "".
    if (greeting.rfind("220", 0) == 0) {
      // Lets the server end the probe session in an orderly way. In implicit mode the TLS shutdown
      // has already been sent, and plain text would not be valid there.
      if (!implicit_tls) ::send(socket.fd(), "QUIT\r\n", 6, MSG_NOSIGNAL);
      return true;
    }
    failure = "it greeted with \"" + greeting + "\" instead of 220";
    return false;
  }
  failure = "no 220 greeting within " + std::to_string(kStartTimeout.count()) + " s";
  return false;
}

std::string RealFtpServer::Output() const {
  std::string text;
  for (const auto& path : log_files_) text += "[" + path + "]\n" + ReadTail(path) + "\n";
  return text;
}
