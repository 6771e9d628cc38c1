// Starts one real FTP server for tests and benchmarks written in other
// languages: prints "port user password root" on one line, then serves until
// its standard input closes (or it is terminated), and stops the server.
//
//   selvaron_ftp_server vsftpd|proftpd|pureftpd|pyftpdlib [--ipv6] [--read-limit BYTES_PER_SECOND]
#include <csignal>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

#include "tests/support/real_ftp_server.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void Stop(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " vsftpd|proftpd|pureftpd|pyftpdlib [--ipv6] [--read-limit N]\n";
    return 2;
  }
  RealFtpServerOptions options;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ipv6") == 0) {
      options.ipv6 = true;
    } else if (std::strcmp(argv[i], "--read-limit") == 0 && i + 1 < argc) {
      options.read_limit = std::stoi(argv[++i]);
    } else {
      std::cerr << "unknown option " << argv[i] << '\n';
      return 2;
    }
  }
  for (FtpServerKind kind : AllFtpServerKinds()) {
    if (FtpServerKindName(kind) != argv[1]) continue;
    try {
      RealFtpServer server(kind, options);
      std::signal(SIGTERM, Stop);
      std::signal(SIGINT, Stop);
      std::cout << server.port() << ' ' << server.user() << ' ' << server.password() << ' ' << server.root()
                << std::endl;
      char byte;
      while (!g_stop && ::read(STDIN_FILENO, &byte, 1) > 0) {
      }
      return 0;
    } catch (const std::exception& e) {
      std::cerr << e.what() << '\n';
      return 1;
    }
  }
  std::cerr << "unknown server kind " << argv[1] << '\n';
  return 2;
}
