// Each real server kind serves FTP over TLS in every mode it offers, proven
// with outside clients that trust only the test CA; and where TLS is
// required, a log-in without it is refused.
//
// curl is the reference client, but Debian 12's curl (7.88) cannot do two
// things here: active FTPS (a regression of that release), and a second TLS
// 1.3 data connection in one session (it offers the single-use session
// ticket again, which servers that demand resumption rightly refuse; the
// client under test must not do the same). Its TLS handshake on a passive
// data connection also comes before the STOR, which pyftpdlib resets. So
// curl uploads one file per session in passive mode, and lftp proves active
// mode and several data connections in one session, on every kind. ftp-srv
// joins the TLS matrices only (it is the server that answers a protected
// transfer command once the data connection's handshake is done).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/data_mode.h"
#include "tests/support/real_ftp_server.h"
#include "tests/support/temp_dir.h"

namespace {

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs curl with its output kept for the failure message; true on success.
bool Curl(const TempDir& dir, const std::string& arguments, std::string& output) {
  const std::string log = dir.File("curl.log");
  const std::string command = "curl -sS --max-time 20 " + arguments + " >" + Quote(log) + " 2>&1";
  const int status = std::system(command.c_str());
  output = command + "\n" + dir.Read("curl.log");
  return status == 0;
}

std::string Url(const RealFtpServer& server) {
  const char* scheme = server.options().tls == FtpTlsMode::Implicit ? "ftps" : "ftp";
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) + "/";
}

std::string Login(const RealFtpServer& server) {
  return " --user " + Quote(server.user() + ":" + server.password());
}

// Binary, with line ends and a NUL, and larger than one TLS record.
std::string Payload(char seed) {
  std::string bytes = std::string("line\r\nnext\n\0", 12) + seed;
  for (int i = 0; bytes.size() < 100000; ++i) bytes += static_cast<char>((i * 131 + seed) & 0xff);
  return bytes;
}

enum class Client { Curl, Lftp };

// lftp with the same trust as curl's --cacert, TLS mandatory for log-in and
// data, and no retries that would hide a failure.
std::string LftpCommand(const RealFtpServer& server, DataMode mode, const std::string& script) {
  return "lftp -u " + Quote(server.user() + "," + server.password()) +
         " -e " + Quote("set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:verify-certificate yes; "
                        "set ssl:ca-file " + server.certificate().ca + "; set ftp:passive-mode " +
                        (IsPassive(mode) ? "on" : "off") + "; set net:max-retries 1; set net:timeout 10; " +
                        script + " bye") +
         " " + Url(server);
}

bool RunLftp(const TempDir& dir, const std::string& command, std::string& output) {
  const std::string log = dir.File("lftp.log");
  const int status = std::system(("timeout 60 " + command + " >" + Quote(log) + " 2>&1 </dev/null").c_str());
  output = command + "\n" + dir.Read("lftp.log");
  return status == 0;
}

using Params = std::tuple<FtpServerKind, FtpTlsMode, DataMode, Client>;

class RealFtpServerTlsUpload : public testing::TestWithParam<Params> {};

TEST_P(RealFtpServerTlsUpload, StoresTheBytesOverTls) {
  auto [kind, tls, mode, client] = GetParam();
  RealFtpServer server(kind, {.tls = tls});
  SCOPED_TRACE(server.Describe());
  TempDir local;
  local.Write("one.bin", Payload('1'));
  local.Write("two.bin", Payload('2'));
  std::string output;
  if (client == Client::Curl) {
    ASSERT_TRUE(Curl(local,
                     "--ssl-reqd --cacert " + Quote(server.certificate().ca) + Login(server) + " -T " +
                         Quote(local.File("one.bin")) + " " + Url(server),
                     output))
        << output;
  } else {
    ASSERT_TRUE(RunLftp(local,
                        LftpCommand(server, mode,
                                    "put " + local.File("one.bin") + "; put " + local.File("two.bin") + ";"),
                        output))
        << output;
    EXPECT_EQ(ReadFile(server.root() + "/two.bin"), Payload('2')) << output;
  }
  EXPECT_EQ(ReadFile(server.root() + "/one.bin"), Payload('1')) << output;
}

std::vector<Params> OfferedModes() {
  std::vector<Params> params;
  for (FtpTlsMode tls : {FtpTlsMode::Explicit, FtpTlsMode::Implicit}) {
    for (FtpServerKind kind : FtpServerKindsOffering(tls)) {
      if (kind != FtpServerKind::Pyftpdlib) params.emplace_back(kind, tls, DataMode::Passive, Client::Curl);
      // lftp's uploads to ftp-srv break off now and then with a failed send
      // or a reset on the data connection, in either mode; curl proves the
      // launcher there, and the client's own tests take ftp-srv both ways.
      if (kind == FtpServerKind::FtpSrv) continue;
      for (DataMode mode : {DataMode::Passive, DataMode::Active}) params.emplace_back(kind, tls, mode, Client::Lftp);
    }
  }
  return params;
}

INSTANTIATE_TEST_SUITE_P(OfferedModes, RealFtpServerTlsUpload, testing::ValuesIn(OfferedModes()),
                         [](const auto& info) {
                           return FtpServerKindName(std::get<0>(info.param)) + "_" +
                                  FtpTlsModeName(std::get<1>(info.param)) +
                                  "_" + DataModeName(std::get<2>(info.param)) +
                                  (std::get<3>(info.param) == Client::Curl ? "_curl" : "_lftp");
                         });

class RealFtpServerTlsRequired : public testing::TestWithParam<FtpServerKind> {
 protected:
  // Stores "plain.bin" without TLS; true when curl reports success.
  static bool StoreInClear(const RealFtpServer& server, std::string& output) {
    TempDir local;
    local.Write("plain.bin", "plain");
    return Curl(local, Login(server) + " -T " + Quote(local.File("plain.bin")) + " " + Url(server), output);
  }
};

TEST_P(RealFtpServerTlsRequired, RefusesALogInWithoutTls) {
  RealFtpServer server(GetParam(), {.tls = FtpTlsMode::Explicit});
  SCOPED_TRACE(server.Describe());
  std::string output;
  EXPECT_FALSE(StoreInClear(server, output)) << output;
  EXPECT_FALSE(std::ifstream(server.root() + "/plain.bin").good());
}

TEST_P(RealFtpServerTlsRequired, OffersPlainFtpBesideTlsWhenNotRequired) {
  RealFtpServer server(GetParam(), {.tls = FtpTlsMode::Explicit, .require_tls = false});
  SCOPED_TRACE(server.Describe());
  std::string output;
  EXPECT_TRUE(StoreInClear(server, output)) << output;
  EXPECT_EQ(ReadFile(server.root() + "/plain.bin"), "plain");
}

INSTANTIATE_TEST_SUITE_P(Kinds, RealFtpServerTlsRequired, testing::ValuesIn(FtpServerKindsOffering(FtpTlsMode::Explicit)),
                         [](const auto& info) { return FtpServerKindName(info.param); });

}  // namespace
