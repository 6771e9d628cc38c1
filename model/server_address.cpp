/*
 * Splits the text of a server setting into host, port and security, and reports a bad port through
 * a flag in the result instead of an exception. The scheme is cut off first and supplies the
 * defaults; the rest is then divided at a pair of brackets or at a single colon, and a port
 * written there replaces the default one.
 */
#include "model/server_address.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace {

bool IsPortNumber(const std::string& text) {
  // The length limit comes before std::stoi, which would throw on a number too big for int. Five
  // digits reach 99999 at most, which the range check turns down; leading zeros pass, so "00021"
  // is 21.
  if (text.empty() || text.size() > 5) return false;
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
  const int port = std::stoi(text);
  return port >= 1 && port <= 65535;
}

struct Scheme {
  const char* prefix;
  ServerSecurity security;
  const char* default_port;
};

constexpr Scheme kSchemes[] = {
    {"ftp://", ServerSecurity::kPlain, "ftp"},
    {"ftpes://", ServerSecurity::kExplicitTls, "ftp"},
    {"ftps://", ServerSecurity::kImplicitTls, "990"},
    {"sftp://", ServerSecurity::kSsh, "22"},
};

const Scheme* SchemeOf(const std::string& server) {
  for (const Scheme& scheme : kSchemes) {
    const size_t length = std::char_traits<char>::length(scheme.prefix);
    if (server.size() >= length && strncasecmp(server.c_str(), scheme.prefix, length) == 0) return &scheme;
  }
  return nullptr;
}

void TakePort(const std::string& port, ServerAddress& address) {
  address.port = port;
  address.invalid_port = !IsPortNumber(port);
}

// "[v6]" or "[v6]:port"; false when the text is not of that form.
bool SplitBracketed(const std::string& authority, ServerAddress& address) {
  if (authority.empty() || authority[0] != '[') return false;
  const size_t close = authority.find(']');
  if (close == std::string::npos || close == 1) return false;
  const std::string rest = authority.substr(close + 1);
  if (!rest.empty() && rest[0] != ':') return false;
  address.host = authority.substr(1, close - 1);
  if (!rest.empty()) TakePort(rest.substr(1), address);
  return true;
}

void SplitHostPort(const std::string& authority, ServerAddress& address) {
  if (SplitBracketed(authority, address)) return;
  address.host = authority;
  const size_t colon = authority.find(':');
  // "host:2121" goes on to be split, while ":21" and "fe80::1" stay whole as the host and keep the
  // default port already in `address`.
  if (colon == std::string::npos || colon == 0 || authority.find(':', colon + 1) != std::string::npos) return;
  // "scp://host": a scheme this program does not speak, not a port.
  if (authority.compare(colon + 1, 2, "//") == 0) return;
  address.host = authority.substr(0, colon);
  TakePort(authority.substr(colon + 1), address);
}

}  // namespace

// Text that is no valid port also gives 21, so invalid_port has to be checked separately.
int PortNumber(const ServerAddress& address) { return IsPortNumber(address.port) ? std::stoi(address.port) : 21; }

ServerAddress ParseServerAddress(const std::string& server) {
  ServerAddress address;
  std::string authority = server;
  address.port = "ftp";
  if (const Scheme* scheme = SchemeOf(server)) {
    authority = server.substr(std::char_traits<char>::length(scheme->prefix));
    // A path after the host means nothing to an upload list; it is dropped
    // rather than taken for part of the host name.
    const size_t slash = authority.find('/');
    if (slash != std::string::npos) authority.resize(slash);
    address.security = scheme->security;
    address.port = scheme->default_port;
  }
  SplitHostPort(authority, address);
  return address;
}
