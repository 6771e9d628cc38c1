// Uploads over what real networks put between client and server, against
// real servers: a router that refuses the server's connections back (active
// mode blocked), one that forgets a silent control connection while a long
// file goes out, and IPv6.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "ftp/ftp_client.h"
#include "tests/ftp/client_probe.h"
#include "tests/ftp/transfer_test_data.h"
#include "tests/support/nat_relay.h"
#include "tests/support/real_ftp_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clock.h"

namespace {

// A client logged in to `server` through `host`:`port` (a relay, or the
// server itself), storing files from a local folder.
class Uploader {
 public:
  Uploader(const RealFtpServer& server, const std::string& host, uint16_t port, DataMode mode) : server_(server) {
    client_.SetHostName(host);
    client_.SetPort(std::to_string(port));
    client_.SetUserName(server.user());
    client_.SetPassWord(server.password());
    client_.SetPassive(IsPassive(mode));
  }

  TFtpClient& client() { return client_; }
  const ClientProbe& probe() const { return probe_; }

  // Runs one request to its single completion: its error code, or none.
  std::optional<int> Run(void (TCustomFtpCli::*request)(), int timeout_ms = 30000) {
    probe_.done.clear();
    (client_.*request)();
    if (!probe_.done.empty() || !probe_.WaitForDone(1, timeout_ms) || probe_.done.size() != 1) return std::nullopt;
    return probe_.done.front().error;
  }

  testing::AssertionResult LogIn() {
    for (auto step : {&TCustomFtpCli::OpenAsync, &TCustomFtpCli::UserAsync, &TCustomFtpCli::PassAsync,
                      &TCustomFtpCli::TypeBinaryAsync})
      if (Run(step) != 0) return testing::AssertionFailure() << "log-in failed\n" << Trace();
    return testing::AssertionSuccess();
  }

  std::optional<int> Upload(const std::string& name, const std::string& bytes, int timeout_ms = 30000) {
    WriteFile(local_.File(name), bytes);
    client_.SetLocalFileName(local_.File(name));
    client_.SetHostFileName(name);
    return Run(&TCustomFtpCli::PutAsync, timeout_ms);
  }

  // Uploads each file and checks that it arrived whole.
  void UploadAll(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, bytes] : files) {
      SCOPED_TRACE(name);
      ASSERT_EQ(Upload(name, bytes), 0) << Trace();
      EXPECT_TRUE(SameBytes(ReadFile(server_.root() + "/" + name), bytes));
    }
  }

  std::vector<std::string> Shown(const std::string& text) const {
    std::vector<std::string> lines;
    for (const std::string& line : probe_.display)
      if (line.find(text) != std::string::npos) lines.push_back(line);
    return lines;
  }

  std::string Trace() const {
    std::string lines;
    for (const std::string& line : probe_.display) lines += line + "\n";
    return lines + server_.Describe();
  }

 private:
  const RealFtpServer& server_;
  TempDir local_;
  TFtpClient client_;
  ClientProbe probe_{client_};
};

const std::vector<std::pair<std::string, std::string>> kSite = {
    {"index.html", RandomBytes(1514 * 3 + 7, 1)},
    {"empty.txt", ""},
    {"logo.png", RandomBytes(700 * 1024 + 1, 2)},
};

bool HasWhole(const std::string& path, size_t size) {
  std::error_code error;
  return std::filesystem::file_size(path, error) == size && !error;
}

std::string KindName(const testing::TestParamInfo<FtpServerKind>& info) { return FtpServerKindName(info.param); }

// ---- A router that blocks active mode --------------------------------------

class BlockedActiveMode : public testing::TestWithParam<FtpServerKind> {};

// vsftpd takes the PORT and answers the store 425; pyftpdlib connects at
// PORT and refuses it. Either way the first store goes passive and the rest
// of the list follows without trying active mode again.
TEST_P(BlockedActiveMode, UploadListArrivesInPassiveMode) {
  RealFtpServer server(GetParam());
  NatRelay relay({.server_host = server.host(), .server_port = server.port(), .block_active = true});
  Uploader up(server, relay.host(), relay.port(), DataMode::Active);
  ASSERT_TRUE(up.LogIn());
  up.UploadAll(kSite);
  EXPECT_EQ(relay.rewritten(), 1) << up.Trace();
  EXPECT_EQ(up.Shown("passive mode from now on").size(), 1u) << up.Trace();
}

INSTANTIATE_TEST_SUITE_P(Servers, BlockedActiveMode,
                         testing::Values(FtpServerKind::Vsftpd, FtpServerKind::Pyftpdlib), KindName);

// ---- A router that forgets silent connections ---------------------------------

// The server reads 64 KB/s, so the 512 KB file takes about 6 s while the
// control connection says nothing (the client hands it all to the kernel at
// once and closes, then waits for the final reply); the router forgets a
// connection after 2 s without a packet. Probes every second keep it known;
// without them the final reply is lost and the store fails once its 12 s
// wait has passed. That wait runs twenty times faster once the server has the
// whole file.
TEST(ForgetfulRouter, KeepAliveCarriesALongUploadToItsFinalReply) {
  struct Case {
    const char* name;
    int keep_alive_seconds;
    int error;
    int forgotten;
  };
  const Case cases[] = {
      {.name = "keep-alive every second", .keep_alive_seconds = 1, .error = 0, .forgotten = 0},
      {.name = "no keep-alive", .keep_alive_seconds = 0, .error = 426, .forgotten = 1},
  };
  const std::string bytes = RandomBytes(512 * 1024, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RealFtpServer server(FtpServerKind::Pyftpdlib, {.read_limit = 64 * 1024});
    NatRelay relay({.server_host = server.host(), .server_port = server.port(), .idle_limit_ms = 2000});
    Uploader up(server, relay.host(), relay.port(), DataMode::Passive);
    up.client().SetKeepAliveSeconds(c.keep_alive_seconds);
    up.client().SetFinalReplyTimeout(12);
    ASSERT_TRUE(up.LogIn());
    TestClock clock;
    if (c.keep_alive_seconds == 0) clock.AdvanceWhile([&] { return HasWhole(server.root() + "/long.bin", bytes.size()); }, 100);
    EXPECT_EQ(up.Upload("long.bin", bytes), c.error) << up.Trace();
    EXPECT_EQ(relay.forgotten(), c.forgotten);
    if (c.error == 0) {
      EXPECT_TRUE(SameBytes(ReadFile(server.root() + "/long.bin"), bytes));
    } else {
      EXPECT_EQ(up.client().ErrorMessage(), "426 Timeout: no reply within 12 s after the data connection closed");
    }
  }
}

// ---- IPv6 ---------------------------------------------------------------------

class OverIPv6 : public testing::TestWithParam<ServerAndMode> {};

// On an IPv6 control connection the data connections are made with EPSV or
// EPRT; PASV and PORT cannot name an IPv6 address.
TEST_P(OverIPv6, UploadListArrivesByteExact) {
  RealFtpServer server(GetParam().kind, {.ipv6 = true});
  Uploader up(server, "::1", server.port(), GetParam().mode);
  ASSERT_TRUE(up.LogIn());
  up.UploadAll(kSite);
  const std::string data_command = IsPassive(GetParam().mode) ? "> EPSV" : "> EPRT |2|::1|";
  EXPECT_EQ(up.Shown(data_command).size(), kSite.size()) << up.Trace();
  EXPECT_TRUE(up.Shown("> PASV").empty() && up.Shown("> PORT").empty()) << up.Trace();
}

INSTANTIATE_TEST_SUITE_P(Servers, OverIPv6,
                         testing::Values(ServerAndMode{.kind = FtpServerKind::Vsftpd, .mode = DataMode::Active},
                                         ServerAndMode{.kind = FtpServerKind::Vsftpd, .mode = DataMode::Passive},
                                         ServerAndMode{.kind = FtpServerKind::Pyftpdlib, .mode = DataMode::Active},
                                         ServerAndMode{.kind = FtpServerKind::Pyftpdlib, .mode = DataMode::Passive}),
                         ServerAndModeName);

}  // namespace
