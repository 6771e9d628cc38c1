#include "model/server_address.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerAddress, PortAfterASingleColonOtherwiseTheServiceFtp) {
  const struct {
    const char* server;
    const char* host;
    const char* port;
  } cases[] = {
      {"ftp.example.org", "ftp.example.org", "ftp"},
      {"127.0.0.1:2121", "127.0.0.1", "2121"},
      {"localhost:21", "localhost", "21"},
      {"localhost:65535", "localhost", "65535"},
      {":21", ":21", "ftp"},
      {"::1", "::1", "ftp"},
      {"", "", "ftp"},
  };
  for (const auto& c : cases) {
    const ServerAddress address = ParseServerAddress(c.server);
    EXPECT_EQ(address.host, c.host) << c.server;
    EXPECT_EQ(address.port, c.port) << c.server;
    EXPECT_EQ(address.security, ServerSecurity::kPlain) << c.server;
    EXPECT_FALSE(address.invalid_port) << c.server;
  }
}

// A port that is written but empty or no port number is the setting's
// mistake; taken for part of the host name it would only fail later as a
// name nobody knows.
TEST(ServerAddress, AnEmptyOrNonNumericPortIsInvalid) {
  const struct {
    const char* server;
    const char* host;
    const char* port;
  } cases[] = {
      {"host:", "host", ""},
      {"host:abc", "host", "abc"},
      {"host:ftp", "host", "ftp"},
      {"host:0", "host", "0"},
      {"host:65536", "host", "65536"},
      {"host:123456", "host", "123456"},
      {"host:21x", "host", "21x"},
      {"[::1]:x", "::1", "x"},
      {"[::1]:", "::1", ""},
      {"ftpes://host:abc/site", "host", "abc"},
      {"ftps://host:", "host", ""},
  };
  for (const auto& c : cases) {
    const ServerAddress address = ParseServerAddress(c.server);
    EXPECT_TRUE(address.invalid_port) << c.server;
    EXPECT_EQ(address.host, c.host) << c.server;
    EXPECT_EQ(address.port, c.port) << c.server;
  }
}

TEST(ServerAddress, SchemeChoosesSecurityAndDefaultPortBracketsHoldIPv6) {
  const struct {
    const char* server;
    const char* host;
    const char* port;
    ServerSecurity security;
  } cases[] = {
      {"ftp://ftp.example.org", "ftp.example.org", "ftp", ServerSecurity::kPlain},
      {"ftp://ftp.example.org:2121", "ftp.example.org", "2121", ServerSecurity::kPlain},
      {"ftpes://ftp.example.org", "ftp.example.org", "ftp", ServerSecurity::kExplicitTls},
      {"FTPES://127.0.0.1:2121/", "127.0.0.1", "2121", ServerSecurity::kExplicitTls},
      {"ftps://ftp.example.org", "ftp.example.org", "990", ServerSecurity::kImplicitTls},
      {"ftps://ftp.example.org:9990/site", "ftp.example.org", "9990", ServerSecurity::kImplicitTls},
      {"[2001:db8::1]:2121", "2001:db8::1", "2121", ServerSecurity::kPlain},
      {"[::1]", "::1", "ftp", ServerSecurity::kPlain},
      {"ftpes://[::1]:2121", "::1", "2121", ServerSecurity::kExplicitTls},
      {"ftps://[::1]", "::1", "990", ServerSecurity::kImplicitTls},
      {"[]:21", "[]", "21", ServerSecurity::kPlain},
      {"sftp://host", "host", "22", ServerSecurity::kSsh},
      {"SFTP://[2001:db8::1]:2222/www", "2001:db8::1", "2222", ServerSecurity::kSsh},
      {"scp://host", "scp://host", "ftp", ServerSecurity::kPlain},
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
