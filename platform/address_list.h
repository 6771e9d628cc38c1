#pragma once
// Numeric socket addresses of either family: the text a user or a name
// look-up gives ("192.0.2.7", "2001:db8::1", never with brackets) turned into
// what connect() and bind() take, and back.
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The address of `host` at `port` when `host` is a numeric IPv4 or IPv6
// address; empty for a host name (which needs a look-up) or anything else.
std::optional<SocketAddress> NumericAddress(const std::string& host, uint16_t port);
bool IsNumericAddress(const std::string& host);
bool IsIPv6Address(const std::string& host);

// The host part as text. An IPv4 address that reaches an IPv6 socket as
// "::ffff:a.b.c.d" reads as "a.b.c.d", so one host compares equal whichever
// socket family it came through. Empty for other families.
std::string AddressText(const sockaddr_storage& address);
uint16_t AddressPort(const sockaddr_storage& address);
