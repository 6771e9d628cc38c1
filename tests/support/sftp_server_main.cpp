// Starts an SSH server (OpenSSH's sshd unless told) for benchmarks written in
// other languages: prints "port user password root fingerprint" on one line,
// then serves until its standard input closes (or it is terminated), and
// stops the server.
//
//   selvaron_sftp_server [--kind openssh|dropbear|proftpd] [--authorize PUBLIC_KEY_FILE]...
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/real_sftp_server.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void Stop(int) { g_stop = 1; }

bool KindNamed(const std::string& name, SftpServerKind& kind) {
  for (const SftpServerKind each : {SftpServerKind::OpenSsh, SftpServerKind::Dropbear, SftpServerKind::ProftpdSftp}) {
    if (name == SftpServerKindName(each)) {
      kind = each;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  RealSftpServerOptions options;
  std::vector<std::string> keys;
  for (int i = 1; i < argc; i += 2) {
    const bool kind = std::strcmp(argv[i], "--kind") == 0 && i + 1 < argc && KindNamed(argv[i + 1], options.kind);
    const bool key = std::strcmp(argv[i], "--authorize") == 0 && i + 1 < argc;
    if (key) keys.push_back(argv[i + 1]);
    if (!kind && !key) {
      std::cerr << "usage: " << argv[0] << " [--kind openssh|dropbear|proftpd] [--authorize PUBLIC_KEY_FILE]...\n";
      return 2;
    }
  }
  try {
    RealSftpServer server(options);
    for (const std::string& key : keys) server.AuthorizeKey(key);
    std::signal(SIGTERM, Stop);
    std::signal(SIGINT, Stop);
    std::cout << server.port() << ' ' << server.user() << ' ' << server.password() << ' ' << server.root() << ' '
              << server.Fingerprint() << std::endl;
    char byte;
    while (!g_stop && ::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
