#include "tests/support/real_ftp_server_launch.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/ftp_test_account.h"

namespace fs = std::filesystem;

namespace {

std::string UnpackedServersDir() {
  const char* configured = std::getenv("SELVARON_FTP_SERVERS");
  return configured && *configured ? configured : "/opt/selvaron-ftp-servers";
}

std::string UnpackedBinary(const std::string& server, const std::string& relative) {
  std::string path = UnpackedServersDir() + "/" + server + "/" + relative;
  if (::access(path.c_str(), X_OK) != 0)
    throw std::runtime_error(path + " is missing: run scripts/unpack-ftp-servers.sh");
  return path;
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::trunc) << text;
  // proftpd refuses a world-readable password file; the others do not mind.
  ::chmod(path.c_str(), mode);
}

void RunOrThrow(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// vsftpd listens on one family only: the IPv6 listener is a setting of its
// own.
std::string ListenSettings(const std::string& address) {
  if (address.find(':') != std::string::npos)
    return "listen=NO\nlisten_ipv6=YES\nlisten_address6=" + address + "\n";
  return "listen=YES\nlisten_ipv6=NO\nlisten_address=" + address + "\n";
}

ServerLaunch PrepareVsftpd(const ServerSetup& s) {
  // vsftpd insists on an empty, root-owned folder to lock its unprivileged
  // helper into.
  std::string empty = s.state_dir + "/empty";
  fs::create_directory(empty);
  ::chmod(empty.c_str(), 0755);
  std::string config = s.state_dir + "/vsftpd.conf";
  WriteFile(config,
            ListenSettings(s.address) +
            "listen_port=" + std::to_string(s.port) + "\n"
            "background=NO\n"
            "anonymous_enable=NO\n"
            "local_enable=YES\n"
            "write_enable=YES\n"
            "local_umask=022\n"
            "local_root=" + s.root + "\n"
            "chroot_local_user=YES\n"
            "allow_writeable_chroot=YES\n"
            "secure_chroot_dir=" + empty + "\n"
            // No PAM file of that name exists, so PAM falls back to its
            // "other" service: plain password check against the system.
            "pam_service_name=selvaron-ftp-test\n"
            "userlist_enable=NO\n"
            "tcp_wrappers=NO\n"
            "ssl_enable=NO\n"
            // Containers refuse the syscall filter and the private
            // namespaces vsftpd would otherwise set up per session.
            "seccomp_sandbox=NO\n"
            "isolate=NO\n"
            "isolate_network=NO\n"
            // Active mode: connect back from any port, to whatever address
            // the client names.
            "connect_from_port_20=NO\n"
            "port_promiscuous=YES\n"
            "xferlog_enable=NO\n"
            "dirmessage_enable=NO\n");
  return {{UnpackedBinary("vsftpd", "usr/sbin/vsftpd"), config}, {}};
}

std::string AccountName(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  if (!entry) throw std::runtime_error("no account with uid " + std::to_string(uid));
  return entry->pw_name;
}

std::string GroupName(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  if (!entry) throw std::runtime_error("no group with gid " + std::to_string(gid));
  return entry->gr_name;
}

ServerLaunch PrepareProftpd(const ServerSetup& s) {
  std::string ids = std::to_string(s.uid) + ":" + std::to_string(s.gid);
  std::string passwd = s.state_dir + "/proftpd.passwd";
  std::string group = s.state_dir + "/proftpd.group";
  std::string log = s.state_dir + "/proftpd.log";
  WriteFile(passwd, s.user + ":" + HashPassword(s.password) + ":" + ids + "::" + s.root + ":/bin/sh\n", 0600);
  WriteFile(group, s.user + ":x:" + std::to_string(s.gid) + ":\n", 0600);
  std::string config = s.state_dir + "/proftpd.conf";
  WriteFile(config,
            "ServerName \"selvaron test\"\n"
            "ServerType standalone\n"
            "DefaultServer on\n"
            "UseIPv6 off\n"
            "DefaultAddress 127.0.0.1\n"
            "Port " + std::to_string(s.port) + "\n"
            "User " + AccountName(s.uid) + "\n"
            "Group " + GroupName(s.gid) + "\n"
            "AuthOrder mod_auth_file.c\n"
            "AuthUserFile " + passwd + "\n"
            "AuthGroupFile " + group + "\n"
            "RequireValidShell off\n"
            "DefaultRoot ~\n"
            "AllowOverwrite on\n"
            "AllowStoreRestart on\n"
            "Umask 022\n"
            // mod_delay pads every failed and successful login to hide
            // timing; that only slows the tests down.
            "DelayEngine off\n"
            "UseReverseDNS off\n"
            "WtmpLog off\n"
            "TransferLog none\n"
            "SystemLog " + log + "\n"
            "ScoreboardFile " + s.state_dir + "/proftpd.scoreboard\n"
            "PidFile " + s.state_dir + "/proftpd.pid\n");
  return {{UnpackedBinary("proftpd", "usr/sbin/proftpd"), "-n", "-c", config}, {log}};
}

ServerLaunch PreparePureFtpd(const ServerSetup& s) {
  // Without a user database pure-ftpd answers every connection with 421. The
  // passwd line is written here rather than through "pure-pw useradd",
  // which hashes slowly on purpose; "/./" marks where the chroot begins.
  std::string passwd = s.state_dir + "/pureftpd.passwd";
  std::string database = s.state_dir + "/pureftpd.pdb";
  WriteFile(passwd, s.user + ":" + HashPassword(s.password) + ":" + std::to_string(s.uid) + ":" +
                        std::to_string(s.gid) + "::" + s.root + "/./::::::::::::\n",
            0600);
  RunOrThrow(UnpackedBinary("pure-ftpd", "usr/bin/pure-pw") + " mkdb " + database + " -f " + passwd);
  return {{UnpackedBinary("pure-ftpd", "usr/sbin/pure-ftpd"),
           "-S", "127.0.0.1," + std::to_string(s.port),
           "-l", "puredb:" + database,
           "-E",   // no anonymous logins
           "-A",   // every user is locked into their folder
           "-H"},  // no reverse lookups of client addresses
          {}};
}

std::string PyftpdlibScript() {
  const char* source = std::getenv("SELVARON_SOURCE_DIR");
  fs::path script = source && *source ? fs::path(source) / "tests/support/pyftpdlib_server.py"
                                      : fs::path(__FILE__).parent_path() / "pyftpdlib_server.py";
  if (!fs::exists(script)) throw std::runtime_error(script.string() + " is missing");
  return script.string();
}

ServerLaunch PreparePyftpdlib(const ServerSetup& s) {
  // Debian's pyftpdlib is importable only by Debian's own interpreter.
  return {{"/usr/bin/python3", PyftpdlibScript(), "--host", s.address, "--port", std::to_string(s.port), "--user",
           s.user, "--password", s.password, "--root", s.root, "--read-limit", std::to_string(s.read_limit)},
          {}};
}

}  // namespace

bool RunsAsSystemAccount(FtpServerKind kind) { return kind != FtpServerKind::Pyftpdlib; }

ServerLaunch PrepareServer(FtpServerKind kind, const ServerSetup& setup) {
  switch (kind) {
    case FtpServerKind::Vsftpd: return PrepareVsftpd(setup);
    case FtpServerKind::Proftpd: return PrepareProftpd(setup);
    case FtpServerKind::PureFtpd: return PreparePureFtpd(setup);
    case FtpServerKind::Pyftpdlib: return PreparePyftpdlib(setup);
  }
  throw std::logic_error("unknown server kind");
}
