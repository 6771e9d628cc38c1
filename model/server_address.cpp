#include "model/server_address.h"

#include <algorithm>
#include <cctype>

namespace {

bool IsPortNumber(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
  const int port = std::stoi(text);
  return port >= 1 && port <= 65535;
}

}  // namespace

ServerAddress ParseServerAddress(const std::string& server) {
  const size_t colon = server.find(':');
  if (colon == std::string::npos || server.find(':', colon + 1) != std::string::npos)
    return {server, "ftp"};
  const std::string port = server.substr(colon + 1);
  if (colon == 0 || !IsPortNumber(port)) return {server, "ftp"};
  return {server.substr(0, colon), port};
}
