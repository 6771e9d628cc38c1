#pragma once
// The server setting: a host, optionally followed by ":" and a port, and
// optionally preceded by a scheme that chooses the connection's security.
#include <string>

enum class ServerSecurity {
  kPlain,         // "host", "host:port", "ftp://host[:port]"
  kExplicitTls,   // "ftpes://host[:port]": AUTH TLS on the FTP port
  kImplicitTls,   // "ftps://host[:port]": TLS from the first byte, port 990
  kSsh,           // "sftp://host[:port]": SSH's file transfer instead of FTP, port 22
};

struct ServerAddress {
  std::string host;  // an IPv6 literal without its brackets
  std::string port;  // a decimal port, or the service "ftp"
  ServerSecurity security = ServerSecurity::kPlain;
  // A port was written after the host but is empty or no number from 1 to
  // 65535 ("host:", "host:abc", "[::1]:0"); `port` then holds that text and
  // nothing should connect.
  bool invalid_port = false;
};

// "host:2121" connects to port 2121; a plain host keeps the whole text as the
// host and the service "ftp". An IPv6 literal is written in brackets when a
// port follows ("[2001:db8::1]:2121"); bare, it is the host as a whole (two
// or more colons and no brackets: no port). A scheme is recognised
// case-insensitively; an unknown one stays part of the host.
ServerAddress ParseServerAddress(const std::string& server);

// The port as a number: the service "ftp" is 21.
int PortNumber(const ServerAddress& address);
