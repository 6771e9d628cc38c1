/*
 * Converts between numeric address text and socket structures, with no name look-up.
 * NumericAddress parses, trying IPv4 before IPv6, and the two predicates call it with port 0
 * because they need only its result. AddressText and AddressPort go the other way, picking the
 * structure by the stored family.
 */
#include "platform/address_list.h"

#include <arpa/inet.h>
#include <netinet/in.h>

std::optional<SocketAddress> NumericAddress(const std::string& host, uint16_t port) {
  SocketAddress result;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    result.length = sizeof(sockaddr_in);
    return result;
  }
  // The storage starts zeroed and inet_pton accepts no zone suffix, so the scope id stays 0 and
  // "fe80::1%eth0" gives no address.
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    result.length = sizeof(sockaddr_in6);
    return result;
  }
  return std::nullopt;
}

bool IsNumericAddress(const std::string& host) { return NumericAddress(host, 0).has_value(); }

bool IsIPv6Address(const std::string& host) {
  const auto address = NumericAddress(host, 0);
  return address && address->family() == AF_INET6;
}

std::string AddressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    return text;
  }
  if (address.ss_family != AF_INET6) return {};
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
  } else {
    inet_ntop(AF_INET6, &v6, text, sizeof text);
  }
  return text;
}

uint16_t AddressPort(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}
