// Starts OpenSSH's sshd for benchmarks written in other languages: prints
// "port user password root fingerprint" on one line, then serves until its
// standard input closes (or it is terminated), and stops the server.
//
//   selvaron_sftp_server [--authorize PUBLIC_KEY_FILE]...
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/support/real_sftp_server.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void Stop(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i += 2) {
    if (std::strcmp(argv[i], "--authorize") != 0 || i + 1 >= argc) {
      std::cerr << "usage: " << argv[0] << " [--authorize PUBLIC_KEY_FILE]...\n";
      return 2;
    }
  }
  try {
    RealSftpServer server;
    for (int i = 1; i + 1 < argc; i += 2) server.AuthorizeKey(argv[i + 1]);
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
