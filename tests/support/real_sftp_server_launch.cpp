// How each SSH server kind is started: its configuration written into the
// state folder, and its command line. Kept apart from the process handling
// so each server's quirks are in one place.
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "tests/support/ftp_test_account.h"
#include "tests/support/real_ftp_server_launch.h"
#include "tests/support/real_sftp_server.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kDropbear = "/usr/sbin/dropbear";
constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

// The machine's passwd, with the test account given a shell and `home`.
std::string PasswdWithShell(const std::string& home) {
  const FtpTestAccount& account = EnsureFtpTestAccount();
  std::ifstream in("/etc/passwd");
  std::string text, line;
  while (std::getline(in, line)) {
    if (line.rfind(account.name + ":", 0) == 0)
      line = account.name + ":x:" + std::to_string(account.uid) + ":" + std::to_string(account.gid) + "::" + home +
             ":/bin/sh";
    text += line + "\n";
  }
  return text;
}

std::string GroupName(gid_t gid) {
  std::ifstream in("/etc/group");
  std::string line;
  while (std::getline(in, line)) {
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    const size_t third = line.find(':', second + 1);
    if (third != std::string::npos && line.substr(second + 1, third - second - 1) == std::to_string(gid))
      return line.substr(0, first);
  }
  throw std::runtime_error("no group " + std::to_string(gid));
}

}  // namespace

std::vector<std::string> RealSftpServer::OpenSshCommand() const {
  const std::string config = state_->File("sshd_config");
  std::ofstream out(config);
  for (const std::string& key : host_keys_) out << "HostKey " << key << "\n";
  out << "Port " << port_ << "\n"
      << "ListenAddress 127.0.0.1\n"
      << "ListenAddress [::1]:" << port_ << "\n"
      << "PidFile " << state_->File("sshd.pid") << "\n"
      << "AuthorizedKeysFile " << AuthorizedKeysFile() << "\n"
      << "UsePAM " << (options_.keyboard_interactive_only ? "yes" : "no") << "\n"
      << "PasswordAuthentication " << (options_.keyboard_interactive_only ? "no" : "yes") << "\n"
      << "KbdInteractiveAuthentication yes\n"
      << "PubkeyAuthentication yes\n"
      << "StrictModes no\n"
      << "MaxAuthTries 20\n"
      << "AllowUsers " << user() << "\n"
      << "Subsystem sftp internal-sftp\n"
      << "LogLevel VERBOSE\n";
  return {kSshd, "-D", "-e", "-f", config};
}

// Dropbear reads its own key format, finds the authorised keys in the home
// folder, and starts the SFTP server through the account's shell: the
// account gets the state folder as home and /bin/sh, in a passwd file bound
// over the machine's in a mount namespace only dropbear sees.
std::vector<std::string> RealSftpServer::DropbearCommand() const {
  std::vector<std::string> command{kDropbear, "-F", "-E", "-p", "127.0.0.1:" + std::to_string(port_),
                                   "-P", state_->File("dropbear.pid"), "-c", kSftpServer};
  for (size_t i = 0; i < host_keys_.size(); ++i) {
    const std::string converted = state_->File("host_key." + std::to_string(i) + ".dropbear");
    RunShell("dropbearconvert openssh dropbear " + Quoted(host_keys_[i]) + " " + Quoted(converted) +
             " >/dev/null 2>&1");
    command.insert(command.end(), {"-r", converted});
  }
  const std::string passwd = state_->File("passwd");
  WriteFile(passwd, PasswdWithShell(state_->path()), 0644);
  std::string shell_line = "mount --bind " + Quoted(passwd) + " /etc/passwd && exec";
  for (const std::string& word : command) shell_line += " " + Quoted(word);
  return {"/usr/bin/unshare", "-m", "/bin/sh", "-c", shell_line};
}

// proftpd on 127.0.0.1 with only mod_sftp listening, its own user database
// for the test account, and no chroot: names from the machine's root, as
// for the other servers.
std::vector<std::string> RealSftpServer::ProftpdCommand() const {
  const FtpTestAccount& account = EnsureFtpTestAccount();
  const std::string ids = std::to_string(account.uid) + ":" + std::to_string(account.gid);
  const std::string passwd = state_->File("proftpd.passwd");
  const std::string group = state_->File("proftpd.group");
  WriteFile(passwd, account.name + ":" + HashPassword(account.password) + ":" + ids + "::" + root_ + ":/bin/sh\n",
            0600);
  WriteFile(group, GroupName(account.gid) + ":x:" + std::to_string(account.gid) + ":\n", 0600);
  std::string host_keys;
  for (const std::string& key : host_keys_) host_keys += "SFTPHostKey " + key + "\n";
  const std::string config = state_->File("proftpd.conf");
  WriteFile(config,
            // The FTP server every configuration has stays off (port 0).
            "ServerType standalone\nDefaultServer off\nUseIPv6 off\nPort 0\n"
            "User " + account.name + "\nGroup " + GroupName(account.gid) + "\n"
            "ScoreboardFile " + state_->File("proftpd.scoreboard") + "\n"
            "PidFile " + state_->File("proftpd.pid") + "\n"
            "SystemLog " + state_->File("proftpd.log") + "\n"
            "WtmpLog off\nUseReverseDNS off\nDelayEngine off\n"
            "ModulePath " + UnpackedBinaryFolder("proftpd", "usr/lib/proftpd", "mod_sftp.so") + "\n"
            "LoadModule mod_sftp.c\n"
            "<VirtualHost 127.0.0.1>\n"
            "Port " + std::to_string(port_) + "\n"
            "AuthOrder mod_auth_file.c\nAuthUserFile " + passwd + "\nAuthGroupFile " + group + "\n"
            "RequireValidShell off\nAllowOverwrite on\nUmask 022\nTransferLog none\n"
            "SFTPEngine on\nSFTPLog " + state_->File("server.log") + "\n" + host_keys +
            "SFTPAuthMethods publickey password\n"
            "SFTPAuthorizedUserKeys file:" + AuthorizedKeysFile() + "\n" +
                (options_.without_posix_rename ? "SFTPExtensions -posixRename\n" : "") +
            "</VirtualHost>\n",
            0644);
  return {UnpackedBinary("proftpd", "usr/sbin/proftpd"), "-n", "-c", config};
}
