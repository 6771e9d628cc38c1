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

std::string YesNo(bool value) { return value ? "YES" : "NO"; }

std::string VsftpdTls(const ServerSetup& s) {
  if (s.options.tls == FtpTlsMode::None) return "ssl_enable=NO\n";
  const bool require = s.options.require_tls;
  return "ssl_enable=YES\n"
         "rsa_cert_file=" + s.certificate.certificate + "\n"
         "rsa_private_key_file=" + s.certificate.key + "\n"
         "implicit_ssl=" + YesNo(s.options.tls == FtpTlsMode::Implicit) + "\n"
         "force_local_logins_ssl=" + YesNo(require) + "\n"
         "force_local_data_ssl=" + YesNo(require) + "\n"
         // Written out although it is the default: data connections must
         // resume the control connection's TLS session.
         "require_ssl_reuse=YES\n"
         // This vsftpd has no switches for TLS 1.2 and 1.3; "ssl_tlsv1"
         // allows TLS 1.0 and newer, and Debian's OpenSSL settings refuse
         // anything older than 1.2.
         "ssl_sslv2=NO\n"
         "ssl_sslv3=NO\n"
         "ssl_tlsv1=YES\n"
         // vsftpd's own default list is a single cipher OpenSSL 3 no longer
         // offers.
         "ssl_ciphers=HIGH\n"
         "ssl_request_cert=NO\n"
         "allow_anon_ssl=NO\n";
}

ServerLaunch PrepareVsftpd(const ServerSetup& s) {
  // vsftpd insists on an empty, root-owned folder to lock its unprivileged
  // helper into.
  std::string empty = s.state_dir + "/empty";
  fs::create_directory(empty);
  ::chmod(empty.c_str(), 0755);
  std::string config = s.state_dir + "/vsftpd.conf";
  WriteFile(config,
            ListenSettings(LoopbackAddress(s.options)) +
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
            "tcp_wrappers=NO\n" +
                VsftpdTls(s) +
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
            "dirmessage_enable=NO\n" +
            (s.options.read_limit ? "local_max_rate=" + std::to_string(*s.options.read_limit) + "\n" : ""));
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

// mod_tls and mod_digest are loadable modules (from proftpd-mod-crypto and
// proftpd-core, unpacked beside the binary), read from the unpacked folder
// rather than /usr/lib/proftpd.
std::string ProftpdModules(const ServerSetup& s) {
  const bool tls = s.options.tls != FtpTlsMode::None;
  if (!tls && !s.options.hashes) return "";
  return "ModulePath " + UnpackedBinaryFolder("proftpd", "usr/lib/proftpd", "mod_tls.so") + "\n" +
         (tls ? "LoadModule mod_tls.c\n" : "") + (s.options.hashes ? "LoadModule mod_digest.c\n" : "");
}

std::string ProftpdTls(const ServerSetup& s, const std::string& log) {
  if (s.options.tls == FtpTlsMode::None) return "";
  return "TLSEngine on\n"
         "TLSLog " + log + "\n"
         "TLSProtocol TLSv1.2 TLSv1.3\n"
         "TLSECCertificateFile " + s.certificate.certificate + "\n"
         "TLSECCertificateKeyFile " + s.certificate.key + "\n"
         "TLSVerifyClient off\n"
         "TLSRequired " + (s.options.require_tls ? "on" : "off") + "\n" +
         // No other TLSOptions: the default makes data connections resume
         // the control connection's session.
         (s.options.tls == FtpTlsMode::Implicit ? "TLSOptions UseImplicitSSL\n" : "");
}

ServerLaunch PrepareProftpd(const ServerSetup& s) {
  std::string ids = std::to_string(s.uid) + ":" + std::to_string(s.gid);
  std::string passwd = s.state_dir + "/proftpd.passwd";
  std::string group = s.state_dir + "/proftpd.group";
  std::string log = s.state_dir + "/proftpd.log";
  std::string tls_log = s.state_dir + "/proftpd-tls.log";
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
            "PidFile " + s.state_dir + "/proftpd.pid\n" +
                (s.options.read_limit ? "TransferRate STOR,APPE " + std::to_string(*s.options.read_limit / 1024.0) + "\n"
                                      : "") +
                ProftpdModules(s) + ProftpdTls(s, tls_log));
  std::vector<std::string> logs{log};
  if (s.options.tls != FtpTlsMode::None) logs.push_back(tls_log);
  return {{UnpackedBinary("proftpd", "usr/sbin/proftpd"), "-n", "-c", config}, logs};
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
  std::vector<std::string> argv{UnpackedBinary("pure-ftpd", "usr/sbin/pure-ftpd"),
                                "-S", "127.0.0.1," + std::to_string(s.port),
                                "-l", "puredb:" + database,
                                "-E",   // no anonymous logins
                                "-A",   // every user is locked into their folder
                                "-H"};  // no reverse lookups of client addresses
  if (s.options.tls != FtpTlsMode::None) {
    // -Y 3: TLS for the log-in and every data connection; -Y 1: offered
    // only. Its default is to accept only data connections that resume the
    // control connection's session. It wants key and certificate in one file.
    argv.insert(argv.end(), {"-Y", s.options.require_tls ? "3" : "1", "-2", s.certificate.key_and_certificate});
  }
  return {argv, {}};
}

// A launcher script of this folder, in the source tree.
std::string SupportScript(const std::string& name) {
  const char* source = std::getenv("SELVARON_SOURCE_DIR");
  fs::path script = source && *source ? fs::path(source) / "tests/support" / name
                                      : fs::path(SELVARON_TEST_SUPPORT_DIR) / name;
  if (!fs::exists(script)) throw std::runtime_error(script.string() + " is missing");
  return script.string();
}

ServerLaunch PreparePyftpdlib(const ServerSetup& s) {
  // Debian's pyftpdlib is importable only by Debian's own interpreter.
  std::vector<std::string> argv{"/usr/bin/python3", SupportScript("pyftpdlib_server.py"), "--host", LoopbackAddress(s.options),
                                "--port", std::to_string(s.port), "--user", s.user, "--password", s.password,
                                "--root", s.root};
  if (s.options.read_limit) argv.insert(argv.end(), {"--read-limit", std::to_string(*s.options.read_limit)});
  if (!s.options.renames.empty()) argv.insert(argv.end(), {"--renames", s.options.renames});
  if (s.options.tls != FtpTlsMode::None) {
    argv.insert(argv.end(), {"--certfile", s.certificate.certificate, "--keyfile", s.certificate.key});
    if (s.options.require_tls) argv.push_back("--tls-required");
  }
  return {argv, {}};
}

ServerLaunch PrepareFtpSrv(const ServerSetup& s) {
  const std::string modules = UnpackedBinaryFolder("ftp-srv", "node_modules", "ftp-srv/package.json");
  std::vector<std::string> argv{"/usr/bin/env", "NODE_PATH=" + modules, "node", SupportScript("ftp_srv_server.js"),
                                "--port", std::to_string(s.port), "--user", s.user, "--password", s.password,
                                "--root", s.root};
  if (s.options.tls != FtpTlsMode::None) {
    argv.insert(argv.end(), {"--certfile", s.certificate.certificate, "--keyfile", s.certificate.key});
    if (s.options.tls == FtpTlsMode::Implicit) argv.push_back("--implicit");
    if (s.options.require_tls) argv.push_back("--tls-required");
  }
  return {argv, {}};
}

}  // namespace

std::string UnpackedBinary(const std::string& server, const std::string& relative) {
  std::string path = UnpackedServersDir() + "/" + server + "/" + relative;
  if (::access(path.c_str(), X_OK) != 0)
    throw std::runtime_error(path + " is missing: run scripts/unpack-ftp-servers.sh");
  return path;
}

// The unpacked folder that must hold file.
std::string UnpackedBinaryFolder(const std::string& server, const std::string& folder, const std::string& file) {
  std::string path = UnpackedServersDir() + "/" + server + "/" + folder;
  if (::access((path + "/" + file).c_str(), R_OK) != 0)
    throw std::runtime_error(path + "/" + file + " is missing: run scripts/unpack-ftp-servers.sh");
  return path;
}

bool RunsAsSystemAccount(FtpServerKind kind) {
  return kind != FtpServerKind::Pyftpdlib && kind != FtpServerKind::FtpSrv;
}

ServerLaunch PrepareServer(FtpServerKind kind, const ServerSetup& setup) {
  switch (kind) {
    case FtpServerKind::Vsftpd: return PrepareVsftpd(setup);
    case FtpServerKind::Proftpd: return PrepareProftpd(setup);
    case FtpServerKind::PureFtpd: return PreparePureFtpd(setup);
    case FtpServerKind::Pyftpdlib: return PreparePyftpdlib(setup);
    case FtpServerKind::FtpSrv: return PrepareFtpSrv(setup);
  }
  throw std::logic_error("unknown server kind");
}
