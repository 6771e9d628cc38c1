#pragma once
// A real SSH server started for one test: listening on 127.0.0.1 on a free
// port with a host key of its own, serving SFTP to the machine's test account
// (ftp_test_account.h) by password or a key the test authorises, with file
// names from the machine's root. The constructor returns once the server has
// sent its SSH greeting; the destructor stops it with every session it
// forked. Needs root.
//   - OpenSSH's sshd (internal-sftp), also on ::1, also keyboard-interactive;
//   - dropbear with OpenSSH's sftp-server, in a mount namespace of its own
//     where the account has a shell (dropbear runs every subsystem through
//     the account's shell, and the machine's account has none);
//   - proftpd's own SFTP module (mod_sftp), unpacked as for the FTP tests.
//
//   RealSftpServer server;
//   client.settings.port = server.port();
//   client.settings.trusted_fingerprint = server.Fingerprint();
//   ... upload into server.root() ...
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ChildProcess;
class TempDir;

enum class SftpServerKind { OpenSsh, Dropbear, ProftpdSftp };

// "openssh", "dropbear", "proftpd": usable as a test name and a launcher
// option.
const char* SftpServerKindName(SftpServerKind kind);

struct RealSftpServerOptions {
  SftpServerKind kind = SftpServerKind::OpenSsh;
  // Passwords only through keyboard-interactive (PAM asks "Password:"), the
  // way many servers are set up (sshd).
  bool keyboard_interactive_only = false;
  // Without OpenSSH's posix-rename extension, as older servers are
  // (proftpd).
  bool without_posix_rename = false;
};

class RealSftpServer {
 public:
  explicit RealSftpServer(RealSftpServerOptions options = {});
  ~RealSftpServer();
  RealSftpServer(const RealSftpServer&) = delete;
  RealSftpServer& operator=(const RealSftpServer&) = delete;

  uint16_t port() const { return port_; }
  std::string user() const;
  std::string password() const;
  // A folder the account owns; "locked" below it belongs to root and refuses
  // the account's writes.
  const std::string& root() const { return root_; }
  std::string locked() const { return root_ + "/locked"; }
  // The (first) host key's public half, and its fingerprint as ssh-keygen -l
  // shows it.
  std::string HostKeyPublic() const;
  std::string Fingerprint() const;
  // The private halves of the host keys the server now has, in its order.
  const std::vector<std::string>& HostKeys() const { return host_keys_; }

  // Lets the account log in with this public key file (before the first
  // log-in with it).
  void AuthorizeKey(const std::string& public_key_path) const;
  // Stops the server and starts it again on the same port with a fresh host
  // key: to the client, the server's key has changed.
  void RestartWithNewHostKey();
  // A fresh key pair of `type` ("ed25519", "rsa", "ecdsa") in the server's
  // folder, for RestartWithHostKeys: its private half's path.
  std::string MakeHostKey(const std::string& name, const std::string& type) const;
  // Stops the server and starts it again on the same port with these host
  // keys (private halves): a server that rotated its key, or back.
  void RestartWithHostKeys(const std::vector<std::string>& private_keys);
  // Kills (SIGKILL) or freezes (SIGSTOP) every session; the server listens on.
  void SignalSessions(int signal);
  // What the server logged, for a failure's explanation.
  std::string Log() const;

 private:
  void Start();
  // The server's command line, its configuration written into state_.
  std::vector<std::string> OpenSshCommand() const;
  std::vector<std::string> DropbearCommand() const;
  std::vector<std::string> ProftpdCommand() const;
  std::string AuthorizedKeysFile() const;

  RealSftpServerOptions options_;
  std::unique_ptr<TempDir> state_;
  std::string root_;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
  std::vector<std::string> host_keys_;
};

// A key pair made by ssh-keygen in `folder` ("name" and "name.pub"), with a
// passphrase when one is given, of `type` (ssh-keygen -t). Returns the
// private key's path.
std::string MakeSshKey(const std::string& folder, const std::string& name, const std::string& passphrase = "",
                       const std::string& type = "ed25519");

// `ssh-keygen -lf path`'s fingerprint ("SHA256:...") of a public key file.
std::string KeyFingerprint(const std::string& public_key_path);

// Runs a shell command; throws std::runtime_error when it fails.
void RunShell(const std::string& command);

// An ssh-agent of the test's own, holding the keys given to Add, announced to
// the client through SSH_AUTH_SOCK while the object lives.
class SshAgent {
 public:
  SshAgent();
  ~SshAgent();
  SshAgent(const SshAgent&) = delete;
  SshAgent& operator=(const SshAgent&) = delete;
  void Add(const std::string& private_key_path) const;

 private:
  std::unique_ptr<TempDir> folder_;
  std::unique_ptr<ChildProcess> process_;
  std::string socket_;
  std::string previous_;
  bool had_previous_ = false;
};
