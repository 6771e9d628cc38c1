#pragma once
// The extended forms of PASV and PORT that name addresses of either family:
// on an IPv6 control connection data connections are made with EPSV and EPRT.
#include <cstdint>
#include <optional>
#include <string>

// The port of a 229 reply: "229 Entering Extended Passive Mode (|||6446|)"
// gives 6446. The delimiter may be any printable character the server picks;
// the address fields stay empty. Empty when the reply has no such list or the
// port is 0 or above 65535.
std::optional<uint16_t> ExtendedPassiveDataPort(const std::string& reply);

// The data port a reply to PASV (227) or EPSV (229) names.
std::optional<uint16_t> DataPortOfPassiveReply(const std::string& reply);

// "EPRT |2|2001:db8::1|6446|" for an IPv6 address, "EPRT |1|192.0.2.7|6446|"
// for an IPv4 one.
std::string ExtendedPortCommand(const std::string& address, uint16_t port);
