// Starts one real FTP server for tests and benchmarks written in other
// languages: prints "port user password root" on one line (followed by the
// test CA's file when TLS is on), then serves until its standard input closes
// (or it is terminated), and stops the server.
//
//   selvaron_ftp_server vsftpd|proftpd|pureftpd|pyftpdlib|ftpsrv
//                       [--tls explicit|implicit] [--certificate KIND] [--tls-optional]
//                       [--ipv6] [--read-limit BYTES_PER_SECOND] [--renames RULE] [--hashes]
//
// KIND is ca_signed (the default), self_signed, expired or wrong_name.
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>

#include "tests/support/real_ftp_server.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void Stop(int) { g_stop = 1; }

constexpr const char* kUsage =
    " vsftpd|proftpd|pureftpd|pyftpdlib|ftpsrv [--tls explicit|implicit] "
    "[--certificate ca_signed|self_signed|expired|wrong_name] [--tls-optional] "
    "[--ipv6] [--read-limit BYTES_PER_SECOND] [--renames none|to-free-names|to-free-names-not-temporary] [--hashes]\n";

std::optional<FtpServerKind> ParseKind(const std::string& name) {
  for (FtpServerKind kind : EveryFtpServerKind())
    if (FtpServerKindName(kind) == name) return kind;
  return std::nullopt;
}

std::optional<RealFtpServer::Options> ParseOptions(int argc, char** argv) {
  RealFtpServer::Options options;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    const std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (option == "--tls-optional") {
      options.require_tls = false;
      continue;
    }
    if (option == "--ipv6") {
      options.ipv6 = true;
      continue;
    }
    if (option == "--hashes") {
      options.hashes = true;
      continue;
    }
    bool known = false;
    if (option == "--tls") {
      for (FtpTlsMode mode : {FtpTlsMode::None, FtpTlsMode::Explicit, FtpTlsMode::Implicit})
        if (FtpTlsModeName(mode) == value) options.tls = mode, known = true;
    } else if (option == "--certificate") {
      for (TestCertificateKind kind : {TestCertificateKind::SignedByTestCa, TestCertificateKind::SelfSigned,
                                       TestCertificateKind::Expired, TestCertificateKind::WrongName,
                                       TestCertificateKind::SelfSignedWrongName})
        if (TestCertificateKindName(kind) == value) options.certificate = kind, known = true;
    } else if (option == "--renames" && !value.empty()) {
      options.renames = value;
      known = true;
    } else if (option == "--read-limit" && !value.empty()) {
      if (const int limit = std::atoi(value.c_str()); limit > 0) options.read_limit = limit;
      known = true;
    }
    if (!known) return std::nullopt;
    ++i;
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<FtpServerKind> kind = argc >= 2 ? ParseKind(argv[1]) : std::nullopt;
  const std::optional<RealFtpServer::Options> options = ParseOptions(argc, argv);
  if (!kind || !options) {
    std::cerr << "usage: " << argv[0] << kUsage;
    return 2;
  }
  try {
    RealFtpServer server(*kind, *options);
    std::signal(SIGTERM, Stop);
    std::signal(SIGINT, Stop);
    std::cout << server.port() << ' ' << server.user() << ' ' << server.password() << ' ' << server.root();
    if (options->tls != FtpTlsMode::None) std::cout << ' ' << server.certificate().ca;
    std::cout << std::endl;
    char byte;
    while (!g_stop && ::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
}
