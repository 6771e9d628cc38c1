/*
 * Table-driven checks of ParseServerAddress, which splits one server setting into host, port text,
 * security and a flag for a bad port. The tests divide its input three ways: plain addresses
 * without a scheme, addresses whose written port must be flagged, and addresses with a scheme or
 * brackets. The tables hold literal input and expected fields, and a loop parses each row afresh,
 * so rows do not depend on each other. The input is streamed into each expectation so that a
 * failure names its row.
 */
#include "model/server_address.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerAddress, PortAfterASingleColonOtherwiseTheServiceFtp) {
  const struct {
    const char* server;
    const char* host;
    const char* port;
  } cases[] = {
      {.server = "ftp.example.org", .host = "ftp.example.org", .port = "ftp"},
      {.server = "127.0.0.1:2121", .host = "127.0.0.1", .port = "2121"},
      {.server = "localhost:21", .host = "localhost", .port = "21"},
      {.server = "localhost:65535", .host = "localhost", .port = "65535"},
      {.server = ":21", .host = ":21", .port = "ftp"},
      {.server = "::1", .host = "::1", .port = "ftp"},
      {.server = "", .host = "", .port = "ftp"},
  };
  for (const auto& c : cases) {
    const ServerAddress address = ParseServerAddress(c.server);
    EXPECT_EQ(address.host, c.host) << c.server;
    EXPECT_EQ(address.port, c.port) << c.server;
    // No row here has a scheme, so this pins plain FTP as the default security.
    EXPECT_EQ(address.security, ServerSecurity::kPlain) << c.server;
    EXPECT_FALSE(address.invalid_port) << c.server;
  }
}

// A port that is written but empty or no port number is the setting's
// mistake; taken for part of the host name it would only fail later as a
// name nobody knows.
TEST(ServerAddress, AnEmptyOrNonNumericPortIsInvalid) {
  // The numeric rows sit on the edges of the range 1 to 65535: 0 and 65536 are refused, and 21x
  // shows that leading digits are not enough. The word ftp is refused when written as a port,
  // although it is the default when none is written.
  const struct {
    const char* server;
    const char* host;
    const char* port;
  } cases[] = {
      {.server = "host:", .host = "host", .port = ""},
      {.server = "host:abc", .host = "host", .port = "abc"},
      {.server = "host:ftp", .host = "host", .port = "ftp"},
      {.server = "host:0", .host = "host", .port = "0"},
      {.server = "host:65536", .host = "host", .port = "65536"},
      {.server = "host:123456", .host = "host", .port = "123456"},
      {.server = "host:21x", .host = "host", .port = "21x"},
      {.server = "[::1]:x", .host = "::1", .port = "x"},
      {.server = "[::1]:", .host = "::1", .port = ""},
      {.server = "ftpes://host:abc/site", .host = "host", .port = "abc"},
      {.server = "ftps://host:", .host = "host", .port = ""},
  };
  for (const auto& c : cases) {
    const ServerAddress address = ParseServerAddress(c.server);
    EXPECT_TRUE(address.invalid_port) << c.server;
    // The host is still split off when the port is bad, without its scheme or brackets.
    EXPECT_EQ(address.host, c.host) << c.server;
    EXPECT_EQ(address.port, c.port) << c.server;
  }
}

TEST(ServerAddress, SchemeChoosesSecurityAndDefaultPortBracketsHoldIPv6) {
  const struct {
    // Brackets keep the colons of an IPv6 address apart from the one before the port:
    // [2001:db8::1]:2121 gives 2001:db8::1 and 2121. Empty brackets are kept as the host.
    const char* server;
    const char* host;
    const char* port;
    ServerSecurity security;
  } cases[] = {
      {.server = "ftp://ftp.example.org", .host = "ftp.example.org", .port = "ftp", .security = ServerSecurity::kPlain},
      {.server = "ftp://ftp.example.org:2121", .host = "ftp.example.org", .port = "2121",
       .security = ServerSecurity::kPlain},
      {.server = "ftpes://ftp.example.org", .host = "ftp.example.org", .port = "ftp",
       .security = ServerSecurity::kExplicitTls},
      {.server = "FTPES://127.0.0.1:2121/", .host = "127.0.0.1", .port = "2121",
       .security = ServerSecurity::kExplicitTls},
      {.server = "ftps://ftp.example.org", .host = "ftp.example.org", .port = "990",
       .security = ServerSecurity::kImplicitTls},
      {.server = "ftps://ftp.example.org:9990/site", .host = "ftp.example.org", .port = "9990",
       .security = ServerSecurity::kImplicitTls},
      {.server = "[2001:db8::1]:2121", .host = "2001:db8::1", .port = "2121", .security = ServerSecurity::kPlain},
      {.server = "[::1]", .host = "::1", .port = "ftp", .security = ServerSecurity::kPlain},
      {.server = "ftpes://[::1]:2121", .host = "::1", .port = "2121", .security = ServerSecurity::kExplicitTls},
      {.server = "ftps://[::1]", .host = "::1", .port = "990", .security = ServerSecurity::kImplicitTls},
      {.server = "[]:21", .host = "[]", .port = "21", .security = ServerSecurity::kPlain},
      {.server = "sftp://host", .host = "host", .port = "22", .security = ServerSecurity::kSsh},
      {.server = "SFTP://[2001:db8::1]:2222/www", .host = "2001:db8::1", .port = "2222",
       .security = ServerSecurity::kSsh},
      {.server = "scp://host", .host = "scp://host", .port = "ftp", .security = ServerSecurity::kPlain},
  };
  for (const auto& c : cases) {
    const ServerAddress address = ParseServerAddress(c.server);
    EXPECT_EQ(address.host, c.host) << c.server;
    EXPECT_EQ(address.port, c.port) << c.server;
    EXPECT_EQ(address.security, c.security) << c.server;
    EXPECT_FALSE(address.invalid_port) << c.server;
  }
}

}  // namespace
