/*
 * Runs an SSH server as a child process on a loopback port and holds a test back until that server
 * has answered. The RealSftpServer constructor lays out a state folder, makes a host key, then
 * tries ports until Start succeeds. Start has the command builder for the chosen kind write its
 * configuration from port_ and host_keys_, so both must be set beforehand; the restarts keep the
 * port and swap the keys. Key work goes through ssh-keygen in a shell, and SshAgent manages an
 * agent process along with SSH_AUTH_SOCK.
 */
#include "tests/support/real_sftp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/ftp_test_account.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kStartAttempts = 3;
constexpr auto kStartTimeout = std::chrono::seconds(5);

// Closes the descriptor on early returns and throws too. A copy would close the same descriptor
// twice, so copying is deleted.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Binding to port 0 makes the kernel choose a port, which getsockname writes back into address.
// The probe closes on return, so another process can take the port before the server binds it; the
// constructor's retries cover that.
uint16_t PickFreePort() {
  Socket probe;
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (::bind(probe.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot find a free port on 127.0.0.1");
  return ntohs(address.sin_port);
}

// True once something on the port greets with "SSH-".
bool GreetsWithSsh(uint16_t port) {
  Socket socket;
  const sockaddr_in address = Loopback(port);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  // Bounds the wait for a listener that accepts but stays silent, since Start checks its deadline
  // only between probes.
  timeval wait{2, 0};
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char greeting[4] = {};
  // TCP may deliver fewer than four bytes at a time, hence MSG_WAITALL; a timeout or early close
  // gives a shorter count and so false.
  return ::recv(socket.fd(), greeting, sizeof greeting, MSG_WAITALL) == 4 && std::string(greeting, 4) == "SSH-";
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A file that cannot be opened reads as empty, so Log() also works before anything was logged.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

void RunShell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string MakeSshKey(const std::string& folder, const std::string& name, const std::string& passphrase,
                       const std::string& type) {
  const std::string path = folder + "/" + name;
  // ssh-keygen asks before overwriting a key, and a restart with a new host key reuses the name
  // "host_key".
  std::filesystem::remove(path);
  std::filesystem::remove(path + ".pub");
  RunShell("ssh-keygen -q -t " + type + " -C selvaron-test -N " + Quoted(passphrase) + " -f " + Quoted(path));
  return path;
}

std::string KeyFingerprint(const std::string& public_key_path) {
  const std::string command = "ssh-keygen -lf " + Quoted(public_key_path);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("failed: " + command);
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  // "256 SHA256:... comment (ED25519)"
  const std::string text = read ? line : "";
  // For "256 SHA256:abc me (ED25519)", start is 3 and end is 14, so the 10 characters from index 4
  // are returned: "SHA256:abc". Empty output has no spaces and throws.
  const size_t start = text.find(' ');
  const size_t end = text.find(' ', start + 1);
  if (start == std::string::npos || end == std::string::npos) throw std::runtime_error(command + " said: " + text);
  return text.substr(start + 1, end - start - 1);
}

RealSftpServer::RealSftpServer(RealSftpServerOptions options)
    : options_(options), state_(std::make_unique<TempDir>()) {
  if (::geteuid() != 0) throw std::runtime_error("sshd needs root to start");
  const FtpTestAccount& account = EnsureFtpTestAccount();
  // The account reads its authorised keys and writes into root.
  ::chmod(state_->path().c_str(), 0755);
  root_ = state_->File("root");
  // Creates root_ and "locked" in one go, both owned by root; the chown after it is not recursive,
  // so "locked" stays root's.
  std::filesystem::create_directories(locked());
  ::chown(root_.c_str(), account.uid, account.gid);
  // sshd's privilege separation folder, without which it refuses to start.
  std::filesystem::create_directories("/run/sshd");
  std::filesystem::create_directories(state_->File(".ssh"));
  std::ofstream(AuthorizedKeysFile()).flush();
  ::chmod(AuthorizedKeysFile().c_str(), 0644);
  host_keys_ = {MakeHostKey("host_key", "ed25519")};
  std::string failure;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    port_ = PickFreePort();
    try {
      Start();
      return;
    } catch (const std::runtime_error& error) {
      failure = error.what();
    }
  }
  throw std::runtime_error(failure);
}

// Defined here because the header only forward-declares ChildProcess and TempDir. Members go in
// reverse order, so the server stops before its state folder is removed.
RealSftpServer::~RealSftpServer() = default;

const char* SftpServerKindName(SftpServerKind kind) {
  switch (kind) {
    case SftpServerKind::OpenSsh: return "openssh";
    case SftpServerKind::Dropbear: return "dropbear";
    case SftpServerKind::ProftpdSftp: return "proftpd";
  }
  return "?";
}

std::string RealSftpServer::user() const { return kFtpTestUser; }
std::string RealSftpServer::password() const { return kFtpTestPassword; }
std::string RealSftpServer::HostKeyPublic() const { return host_keys_.front() + ".pub"; }
std::string RealSftpServer::Fingerprint() const { return KeyFingerprint(HostKeyPublic()); }

std::string RealSftpServer::AuthorizedKeysFile() const { return state_->File(".ssh/authorized_keys"); }

// proftpd reads keys only in the RFC 4716 form.
void RealSftpServer::AuthorizeKey(const std::string& public_key_path) const {
  if (options_.kind == SftpServerKind::ProftpdSftp)
    RunShell("ssh-keygen -e -f " + Quoted(public_key_path) + " >> " + Quoted(AuthorizedKeysFile()));
  else
    std::ofstream(AuthorizedKeysFile(), std::ios::app) << ReadAll(public_key_path);
}

void RealSftpServer::RestartWithNewHostKey() {
  // The old server must give up the port first: the assignment in Start would destroy it only
  // after the new one was launched.
  process_.reset();
  host_keys_ = {MakeHostKey("host_key", "ed25519")};
  Start();
}

// proftpd reads host keys only as PEM, and none of type ed25519.
std::string RealSftpServer::MakeHostKey(const std::string& name, const std::string& type) const {
  if (options_.kind != SftpServerKind::ProftpdSftp) return MakeSshKey(state_->path(), name, "", type);
  // The requested type is ignored here. The -p below rewrites only the private half, with an empty
  // passphrase, so the ".pub" file still matches.
  const std::string key = MakeSshKey(state_->path(), name, "", "rsa");
  RunShell("ssh-keygen -q -p -m PEM -N '' -f " + Quoted(key) + " >/dev/null");
  return key;
}

// Needs at least one key, each with its ".pub" beside it for HostKeyPublic. A key to be restored
// later needs a name other than "host_key", which RestartWithNewHostKey overwrites.
void RealSftpServer::RestartWithHostKeys(const std::vector<std::string>& private_keys) {
  process_.reset();
  host_keys_ = private_keys;
  Start();
}

std::string RealSftpServer::Log() const { return ReadAll(state_->File("server.log")); }

void RealSftpServer::SignalSessions(int signal) { process_->SignalDescendants(signal); }

void RealSftpServer::Start() {
  const char* name = SftpServerKindName(options_.kind);
  std::vector<std::string> command;
  switch (options_.kind) {
    case SftpServerKind::OpenSsh: command = OpenSshCommand(); break;
    case SftpServerKind::Dropbear: command = DropbearCommand(); break;
    case SftpServerKind::ProftpdSftp: command = ProftpdCommand(); break;
  }
  // ProftpdCommand names this same file as its SFTPLog, so Log() includes the module's messages.
  const std::string log = state_->File("server.log");
  process_ = std::make_unique<ChildProcess>(command, log);
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked before the greeting so that a server that exits, say over a taken port, fails at
    // once with its log instead of using up the timeout.
    if (!process_->Running())
      throw std::runtime_error(std::string(name) + " " + process_->ExitDescription() + ":\n" + Log());
    if (GreetsWithSsh(port_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error(std::string(name) + " did not greet within 5 s:\n" + Log());
}

SshAgent::SshAgent() : folder_(std::make_unique<TempDir>()), socket_(folder_->File("agent.sock")) {
  const char* previous = std::getenv("SSH_AUTH_SOCK");
  // Tells an unset variable from an empty one, so the destructor can restore either. The value is
  // copied because setenv may invalidate getenv's pointer.
  had_previous_ = previous != nullptr;
  if (previous) previous_ = previous;
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/ssh-agent", "-D", "-a", socket_},
                                            folder_->File("agent.log"));
  // Waits up to 500 rounds of 10 ms, 5 s in all, for the agent to create its socket.
  for (int round = 0; round < 500 && !std::filesystem::exists(socket_); ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::setenv("SSH_AUTH_SOCK", socket_.c_str(), 1);
}

// The variable is process-wide, so overlapping agents must be destroyed in reverse order of
// creation to restore it properly.
SshAgent::~SshAgent() {
  if (had_previous_)
    ::setenv("SSH_AUTH_SOCK", previous_.c_str(), 1);
  else
    ::unsetenv("SSH_AUTH_SOCK");
}

// Names the socket explicitly, so the key reaches this agent even if SSH_AUTH_SOCK has since
// changed.
void SshAgent::Add(const std::string& private_key_path) const {
  RunShell("SSH_AUTH_SOCK=" + Quoted(socket_) + " ssh-add -q " + Quoted(private_key_path) + " 2>/dev/null");
}
