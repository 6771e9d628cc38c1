// What a TLS server rarely does, or what someone on the path may do to it:
// plain text where the handshake belongs, a reset or silence inside the
// handshake, a TLS close in the middle of a store, a download cut without
// close_notify, plain bytes or a close before a data connection's handshake.
// Each request ends exactly once, with an error, never as a success it was
// not, and no byte of the log-in crosses in clear. And the two orders of a
// data connection's handshake and the preliminary reply that servers insist
// on both work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "ftp/ftp_client.h"
#include "platform/wsocket_errors.h"
#include "tests/ftp/client_probe.h"
#include "tests/ftp/transfer_test_data.h"
#include "tests/support/child_process.h"
#include "tests/support/run_until.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_clock.h"

namespace {

constexpr const char* kPassword = "tls-secret-42";

// The scripted server of one case, on a certificate of the test CA that the
// client trusts through SSL_CERT_FILE. It serves one control connection.
class ScriptedTlsServer {
 public:
  explicit ScriptedTlsServer(const std::string& scenario)
      : certificate_(MakeTestCertificate(TestCertificateKind::SignedByTestCa, dir_.path())) {
    ::setenv("SSL_CERT_FILE", certificate_.ca.c_str(), 1);
    const std::string script = std::string(SELVARON_SOURCE_DIR) + "/tests/support/scripted_tls_ftp.py";
    child_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", script, "--case", scenario, "--certificate",
                                 certificate_.certificate, "--key", certificate_.key, "--port-file",
                                 dir_.File("port"), "--clear-file", dir_.File("clear"), "--store-file",
                                 dir_.File("stored")},
        dir_.File("server.log"));
    const bool listening = RunUntil([&] { return std::filesystem::exists(dir_.File("port")) || !child_->Running(); },
                                    10000);
    if (!listening || !std::filesystem::exists(dir_.File("port")))
      throw std::runtime_error("scripted TLS server did not start: " + Log());
    port_ = std::stoi(dir_.Read("port"));
  }

  int port() const { return port_; }
  // Every byte the client sent on the control connection outside TLS.
  std::string Clear() const { return dir_.Read("clear"); }
  // What the last store delivered.
  std::string Stored() const { return std::filesystem::exists(dir_.File("stored")) ? dir_.Read("stored") : ""; }
  std::string Log() const { return std::filesystem::exists(dir_.File("server.log")) ? dir_.Read("server.log") : ""; }

 private:
  TempDir dir_;
  TestCertificate certificate_;
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
};

// An explicit TLS client of a scripted server.
struct TlsClient {
  explicit TlsClient(const std::string& scenario) : server(scenario) {
    client.SetHostName("127.0.0.1");
    client.SetPort(std::to_string(server.port()));
    client.SetUserName("bob");
    client.SetPassWord(kPassword);
    client.SetTlsMode(ftpTlsExplicit);
    client.SetPassive(true);
  }

  // Starts a request and waits for its completion; false unless exactly one
  // came, and not inside the call.
  testing::AssertionResult Run(void (TCustomFtpCli::*request)(), int timeout_ms = 20000) {
    probe.done.clear();
    (client.*request)();
    if (!probe.done.empty()) return testing::AssertionFailure() << "completion raised inside the call";
    if (!probe.WaitForDone(1, timeout_ms)) return testing::AssertionFailure() << "no completion\n" << Trace();
    // A late second completion would come with the end of a connection.
    RunFor(300);
    if (probe.done.size() != 1) return testing::AssertionFailure() << probe.done.size() << " completions\n" << Trace();
    return testing::AssertionSuccess();
  }

  // The completion's error code; none before it.
  std::optional<uint16_t> Error() const {
    if (probe.done.empty()) return std::nullopt;
    return probe.done.front().error;
  }

  std::string Trace() const {
    std::string lines = "client: " + client.ErrorMessage() + "\n";
    for (const std::string& line : probe.display) lines += line + "\n";
    return lines + "server:\n" + server.Log();
  }

  // Only AUTH TLS may have crossed in clear.
  void ExpectNothingOfTheLogInInClear() const {
    const std::string clear = server.Clear();
    EXPECT_EQ(clear.find("AUTH TLS"), 0u) << clear;
    EXPECT_EQ(clear.find("USER"), std::string::npos) << clear;
    EXPECT_EQ(clear.find("PASS"), std::string::npos) << clear;
    EXPECT_EQ(clear.find(kPassword), std::string::npos) << clear;
  }

  ScriptedTlsServer server;
  TFtpClient client;
  ClientProbe probe{client};
  TempDir local;
};

// ---- The handshake of the control connection ---------------------------------

struct HandshakeCase {
  const char* scenario;
  std::optional<int> timeout_seconds;  // the client's time limit, where the case sets one
  int error;
  const char* message;  // part of ErrorMessage()
};

class TlsHostileHandshake : public testing::TestWithParam<HandshakeCase> {};

bool AgreedToTls(const ClientProbe& probe) {
  const std::vector<std::string> replies = probe.Shown("< ");
  return std::any_of(replies.begin(), replies.end(), [](const std::string& r) { return r.rfind("234", 0) == 0; });
}

TEST_P(TlsHostileHandshake, ConnectFailsOnceAndSendsNoLogIn) {
  const HandshakeCase& c = GetParam();
  TlsClient t(c.scenario);
  TestClock clock;
  if (c.timeout_seconds) {
    t.client.SetTimeout(*c.timeout_seconds);
    // Once the server has agreed to the handshake, its limit passes at once.
    clock.AdvanceWhile([&] { return t.probe.done.empty() && AgreedToTls(t.probe); }, *c.timeout_seconds * 1000);
  }
  ASSERT_TRUE(t.Run(&TCustomFtpCli::ConnectAsync));
  EXPECT_EQ(t.Error(), c.error) << t.Trace();
  EXPECT_NE(t.client.ErrorMessage().find(c.message), std::string::npos) << t.Trace();
  EXPECT_FALSE(t.client.Connected());
  EXPECT_FALSE(t.client.CertificateVerified());
  t.ExpectNothingOfTheLogInInClear();
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, TlsHostileHandshake,
    testing::Values(
        // The text reaches the TLS engine as a record header it cannot parse.
        HandshakeCase{.scenario = "garbage_after_234", .timeout_seconds = std::nullopt,
                      .error = wsock::kTlsHandshakeFailed, .message = "TLS"},
        // Text in the reply's own packet would otherwise be read as a reply
        // from inside the session (here a forged "230 Logged in").
        HandshakeCase{.scenario = "garbage_with_234", .timeout_seconds = std::nullopt,
                      .error = wsock::kTlsHandshakeFailed, .message = "plain text after the AUTH TLS reply"},
        // The reset itself is the cause worth showing; the text says where.
        HandshakeCase{.scenario = "reset_in_handshake", .timeout_seconds = std::nullopt,
                      .error = wsock::kWSAECONNRESET, .message = "TLS handshake failed"},
        HandshakeCase{.scenario = "silent_handshake", .timeout_seconds = 2,
                      .error = 426, .message = "426 Timeout: the TLS handshake did not finish"}),
    [](const testing::TestParamInfo<HandshakeCase>& info) { return std::string(info.param.scenario); });

// ---- Data connections cut short -------------------------------------------------

class TlsHostileTransfer : public testing::Test {
 protected:
  void LogIn(TlsClient& t) {
    ASSERT_TRUE(t.Run(&TCustomFtpCli::ConnectAsync));
    ASSERT_EQ(t.Error(), 0) << t.Trace();
    ASSERT_TRUE(t.client.CertificateVerified());
    ASSERT_TRUE(t.client.DataProtected());
    ASSERT_TRUE(t.Run(&TCustomFtpCli::TypeBinaryAsync));
    ASSERT_EQ(t.Error(), 0) << t.Trace();
  }
};

// The server ends the session cleanly half-way and then claims the file
// arrived; what the client had still to send never did.
TEST_F(TlsHostileTransfer, StoreEndedByCloseNotifyFailsDespite226) {
  TlsClient t("close_notify_in_store");
  LogIn(t);
  t.local.Write("up.bin", RandomBytes(4 * 1024 * 1024, 3));
  t.client.SetLocalFileName(t.local.File("up.bin"));
  t.client.SetHostFileName("up.bin");
  ASSERT_TRUE(t.Run(&TCustomFtpCli::PutAsync));
  // 426 when the client reads the close_notify first, the reset when the
  // server's TLS refuses the data still coming in first.
  EXPECT_TRUE(t.Error() == 426 || t.Error() == wsock::kWSAECONNRESET)
      << testing::PrintToString(t.Error()) << "\n" << t.Trace();
  // The server's 226 is the last reply; it must not pass for the reason.
  EXPECT_EQ(t.client.ErrorMessage().rfind("426 ", 0), 0u) << t.Trace();
  t.ExpectNothingOfTheLogInInClear();
}

// A FIN without close_notify is what an attacker who cuts the connection
// leaves behind: the bytes so far are not the whole file.
TEST_F(TlsHostileTransfer, RetrieveEndedWithoutCloseNotifyIsTruncated) {
  TlsClient t("fin_in_retrieve");
  LogIn(t);
  t.client.SetLocalFileName(t.local.File("down.bin"));
  t.client.SetHostFileName("down.bin");
  ASSERT_TRUE(t.Run(&TCustomFtpCli::GetAsync));
  EXPECT_EQ(t.Error(), wsock::kTlsTruncated) << t.Trace();
  EXPECT_NE(t.client.ErrorMessage().find("close_notify"), std::string::npos) << t.Trace();
  t.ExpectNothingOfTheLogInInClear();
}

// Servers differ in the order of a data connection's handshake and their
// preliminary reply: one answers the store only once the handshake is done,
// the other resets a handshake that comes before the command (and is slow
// with its reply). The file arrives whole at both.
TEST_F(TlsHostileTransfer, StoreArrivesWhicheverTheServerWantsFirstHandshakeOrCommand) {
  for (const char* scenario : {"handshake_before_150", "command_before_handshake"}) {
    SCOPED_TRACE(scenario);
    TlsClient t(scenario);
    LogIn(t);
    if (HasFatalFailure()) return;
    const std::string bytes = RandomBytes(300000, 5);
    t.local.Write("up.bin", bytes);
    t.client.SetLocalFileName(t.local.File("up.bin"));
    t.client.SetHostFileName("up.bin");
    ASSERT_TRUE(t.Run(&TCustomFtpCli::PutAsync));
    EXPECT_EQ(t.Error(), 0) << t.Trace();
    EXPECT_TRUE(SameBytes(t.server.Stored(), bytes)) << t.Trace();
  }
}

// Under protection nothing but the handshake may come first on a download's
// data connection: bytes in clear are not the file, and a close is not its
// end, whatever the server replies.
TEST_F(TlsHostileTransfer, RetrieveFailsOnWhatComesBeforeTheHandshake) {
  struct Case {
    const char* scenario;
    const char* message;
  };
  const Case cases[] = {
      {.scenario = "clear_bytes_in_retrieve",
       .message = "426 The data connection carried data before its TLS handshake was done"},
      {.scenario = "close_before_handshake_in_retrieve",
       .message = "426 The data connection was closed before its TLS handshake was done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    TlsClient t(c.scenario);
    LogIn(t);
    if (HasFatalFailure()) return;
    t.client.SetLocalFileName(t.local.File("down.bin"));
    t.client.SetHostFileName("down.bin");
    ASSERT_TRUE(t.Run(&TCustomFtpCli::GetAsync));
    EXPECT_EQ(t.Error(), 426) << t.Trace();
    EXPECT_EQ(t.client.ErrorMessage(), c.message) << t.Trace();
  }
}

}  // namespace
