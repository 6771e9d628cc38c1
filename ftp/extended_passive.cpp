/*
 * Reads the data port out of a passive reply and writes the EPRT command. A reply that starts with
 * 229 goes to the strict parser here, any other to PassiveDataPort.
 */
#include "ftp/extended_passive.h"

#include <cctype>

#include "ftp/passive_reply.h"
#include "platform/address_list.h"

std::optional<uint16_t> ExtendedPassiveDataPort(const std::string& reply) {
  const size_t open = reply.find('(');
  if (open == std::string::npos || open + 4 >= reply.size()) return std::nullopt;
  const char delimiter = reply[open + 1];
  // A digit as delimiter could not be told from the port's own digits.
  if (delimiter < 33 || delimiter > 126 || std::isdigit(static_cast<unsigned char>(delimiter))) return std::nullopt;
  if (reply[open + 2] != delimiter || reply[open + 3] != delimiter) return std::nullopt;
  const size_t digits = open + 4;
  const size_t end = reply.find(delimiter, digits);
  // Five digits at most keep the sum within 99999, so it cannot overflow; "(|||70000|)" gets past
  // here and fails the range check below.
  if (end == std::string::npos || end == digits || end - digits > 5) return std::nullopt;
  if (end + 1 >= reply.size() || reply[end + 1] != ')') return std::nullopt;
  long port = 0;
  for (size_t i = digits; i < end; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(reply[i]))) return std::nullopt;
    port = port * 10 + (reply[i] - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

std::optional<uint16_t> DataPortOfPassiveReply(const std::string& reply) {
  return reply.rfind("229", 0) == 0 ? ExtendedPassiveDataPort(reply) : PassiveDataPort(reply);
}

std::string ExtendedPortCommand(const std::string& address, uint16_t port) {
  const char* family = IsIPv6Address(address) ? "2" : "1";
  return std::string("EPRT |") + family + "|" + address + "|" + std::to_string(port) + "|";
}
