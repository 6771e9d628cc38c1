// Keeps one fingerprint in a known-hosts file, for tests that need it done by
// an unprivileged user (root may write whatever it likes):
//
//   runuser -u nobody -- known_hosts_probe PATH HOST PORT FINGERPRINT
//
// Exit code 0 when it was kept, 1 (with the reason on stderr) when not,
// 2 on misuse.
#include <iostream>
#include <string>

#include "model/known_hosts.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  TrustFileError error;
  if (KnownHosts(argv[1]).Remember(argv[2], std::stoi(argv[3]), argv[4], &error)) return 0;
  std::cerr << error << "\n";
  return 1;
}
