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
      {"host:", "host:", "ftp"},
      {"host:ftp", "host:ftp", "ftp"},
      {"host:0", "host:0", "ftp"},
      {"host:65536", "host:65536", "ftp"},
      {"host:123456", "host:123456", "ftp"},
      {":21", ":21", "ftp"},
      {"::1", "::1", "ftp"},
      {"", "", "ftp"},
  };
  for (const auto& c : cases) {
    const ServerAddress address = ParseServerAddress(c.server);
    EXPECT_EQ(address.host, c.host) << c.server;
    EXPECT_EQ(address.port, c.port) << c.server;
  }
}

}  // namespace
