// Starts a NatRelay for tests written in other languages: prints its port on
// one line, then relays until its standard input closes (or it is
// terminated).
//
//   selvaron_nat_relay SERVER_HOST SERVER_PORT [--idle-ms N] [--block-active]
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/support/nat_relay.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " SERVER_HOST SERVER_PORT [--idle-ms N] [--block-active]\n";
    return 2;
  }
  NatRelayOptions options{.server_host = argv[1], .server_port = static_cast<uint16_t>(std::stoi(argv[2]))};
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--idle-ms") == 0 && i + 1 < argc) {
      if (const int limit = std::stoi(argv[++i]); limit > 0) options.idle_limit_ms = limit;
    } else if (std::strcmp(argv[i], "--block-active") == 0) {
      options.block_active = true;
    } else {
      std::cerr << "unknown option " << argv[i] << '\n';
      return 2;
    }
  }
  try {
    NatRelay relay(options);
    std::cout << relay.port() << std::endl;
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
}
