#pragma once
// The server setting names a host, optionally followed by ":" and a port.
#include <string>

struct ServerAddress {
  std::string host;
  std::string port;  // a decimal port, or the service "ftp"
};

// "host:2121" connects to port 2121; a plain host (or anything whose text
// after a single ":" is not a port number) keeps the whole text as the host
// and the service "ftp".
ServerAddress ParseServerAddress(const std::string& server);
