// FTP over TLS against real servers on loopback, each requiring TLS for the
// log-in and every data connection and, as most do by default, the
// resumption of the control connection's session on each data connection;
// ftp-srv answers a protected transfer command only once the data
// connection's handshake is done. Explicit and implicit TLS where the server
// offers it, active and passive: files at block and record edges and many
// files in one session arrive byte for byte; REST works inside the session;
// a server that reads slowly gets the whole file; the refusals of
// certificates end the open with a clear error before anything of the log-in
// is sent.
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ftp/ftp_client.h"
#include "platform/wsocket_errors.h"
#include "tests/ftp/client_probe.h"
#include "tests/ftp/transfer_test_data.h"
#include "tests/support/real_ftp_server.h"
#include "tests/support/recording_relay.h"
#include "tests/support/temp_dir.h"

namespace {

struct TlsCase {
  FtpServerKind kind;
  FtpTlsMode mode;
  DataMode data;
};

std::vector<TlsCase> AllTlsCases() {
  std::vector<TlsCase> cases;
  for (FtpTlsMode mode : {FtpTlsMode::Explicit, FtpTlsMode::Implicit})
    for (FtpServerKind kind : FtpServerKindsOffering(mode))
      for (DataMode data : kBothDataModes) cases.push_back({.kind = kind, .mode = mode, .data = data});
  return cases;
}

std::string TlsCaseName(const testing::TestParamInfo<TlsCase>& info) {
  return FtpServerKindName(info.param.kind) + "_" + FtpTlsModeName(info.param.mode) +
         "_" + DataModeName(info.param.data);
}

TFtpTlsMode ClientMode(FtpTlsMode mode) { return mode == FtpTlsMode::Implicit ? ftpTlsImplicit : ftpTlsExplicit; }

// A client of one TLS server, trusting the server's test CA as the system
// store would.
class TlsSession {
 public:
  TlsSession(FtpServerKind kind, FtpTlsMode mode, TestCertificateKind certificate = TestCertificateKind::SignedByTestCa)
      : TlsSession(kind, {.tls = mode, .certificate = certificate}) {}

  TlsSession(FtpServerKind kind, const RealFtpServer::Options& options) : server_(kind, options) {
    ::setenv("SSL_CERT_FILE", server_.certificate().ca.c_str(), 1);
    client_.SetHostName("127.0.0.1");
    client_.SetPort(std::to_string(server_.port()));
    client_.SetUserName(server_.user());
    client_.SetPassWord(server_.password());
    client_.SetTlsMode(ClientMode(options.tls));
    client_.SetShareMode(ftpShareDenyWrite);
  }

  // The request's error code; none unless it completed exactly once.
  std::optional<int> Run(void (TCustomFtpCli::*request)(), int timeout_ms = 30000) {
    probe_.done.clear();
    (client_.*request)();
    if (!probe_.done.empty() || !probe_.WaitForDone(1, timeout_ms) || probe_.done.size() != 1) return std::nullopt;
    return probe_.done.front().error;
  }

  std::optional<int> Upload(const std::string& name, const std::string& bytes,
                            void (TCustomFtpCli::*request)() = &TCustomFtpCli::PutAsync) {
    WriteFile(local_.File(name), bytes);
    client_.SetLocalFileName(local_.File(name));
    client_.SetHostFileName(name);
    return Run(request, 120000);
  }

  std::string OnServer(const std::string& name) const { return ReadFile(server_.root() + "/" + name); }

  std::string Trace() const {
    std::string lines;
    for (const std::string& line : probe_.display) lines += line + "\n";
    return lines + server_.Describe();
  }

  RealFtpServer server_;
  TempDir local_;
  TFtpClient client_;
  ClientProbe probe_{client_};
};

class RealTlsStore : public testing::TestWithParam<TlsCase> {
 protected:
  RealTlsStore() : session_(GetParam().kind, GetParam().mode) {
    session_.client_.SetPassive(IsPassive(GetParam().data));
  }

  void LogIn() {
    ASSERT_EQ(session_.Run(&TCustomFtpCli::OpenAsync), 0) << session_.Trace();
    ASSERT_EQ(session_.Run(&TCustomFtpCli::UserAsync), 0) << session_.Trace();
    ASSERT_EQ(session_.Run(&TCustomFtpCli::PassAsync), 0) << session_.Trace();
    ASSERT_EQ(session_.Run(&TCustomFtpCli::TypeBinaryAsync), 0) << session_.Trace();
    EXPECT_TRUE(session_.client_.CertificateVerified());
    EXPECT_TRUE(session_.client_.DataProtected());
  }

  TlsSession session_;
};

// Every file is a data connection of its own; vsftpd and proftpd refuse one
// that does not resume the control connection's session.
TEST_P(RealTlsStore, FilesArriveByteForByteOverManyDataConnections) {
  LogIn();
  std::vector<size_t> sizes = {0, 1, 1513, 1514, 1515, 16383, 16384, 16385, 100000};
  for (int i = 0; i < 24; ++i) sizes.push_back(static_cast<size_t>(i * 37));
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string name = "f" + std::to_string(i) + ".bin";
    const std::string bytes = RandomBytes(sizes[i], static_cast<unsigned>(i + 1));
    ASSERT_EQ(session_.Upload(name, bytes), 0) << session_.Trace();
    EXPECT_TRUE(SameBytes(session_.OnServer(name), bytes));
  }
}

TEST_P(RealTlsStore, RestartedStoreCompletesTheFile) {
  if (GetParam().kind == FtpServerKind::FtpSrv) GTEST_SKIP() << "ftp-srv empties the file it is asked to resume";
  LogIn();
  const std::string bytes = RandomBytes(50000, 7);
  ASSERT_EQ(session_.Upload("resumed.bin", bytes.substr(0, 1000)), 0) << session_.Trace();
  WriteFile(session_.local_.File("resumed.bin"), bytes);
  session_.client_.SetResumeAt(1000);
  ASSERT_EQ(session_.Run(&TCustomFtpCli::RestPutAsync, 60000), 0) << session_.Trace();
  EXPECT_TRUE(SameBytes(session_.OnServer("resumed.bin"), bytes));
}

INSTANTIATE_TEST_SUITE_P(Servers, RealTlsStore, testing::ValuesIn(AllTlsCases()), TlsCaseName);

// One large file per server, passive explicit as the upload run does it.
class RealTlsLargeStore : public testing::TestWithParam<FtpServerKind> {};

TEST_P(RealTlsLargeStore, FiftyMegabytesArriveWhole) {
  TlsSession session(GetParam(), FtpTlsMode::Explicit);
  session.client_.SetPassive(true);
  ASSERT_EQ(session.Run(&TCustomFtpCli::ConnectAsync), 0) << session.Trace();
  ASSERT_EQ(session.Run(&TCustomFtpCli::TypeBinaryAsync), 0);
  const std::string bytes = RandomBytes(50 * 1024 * 1024, 50);
  ASSERT_EQ(session.Upload("large.bin", bytes), 0) << session.Trace();
  EXPECT_TRUE(SameBytes(session.OnServer("large.bin"), bytes));
}

INSTANTIATE_TEST_SUITE_P(Servers, RealTlsLargeStore, testing::ValuesIn(AllFtpServerKinds()),
                         [](const testing::TestParamInfo<FtpServerKind>& info) {
                           return FtpServerKindName(info.param);
                         });

// A server that reads slowly still has a good part of the file to take when
// the last block is handed over, and long after our close_notify; as long as
// it takes bytes, the close waits for it.
TEST(RealTls, ServerReadingSlowlyGetsTheWholeFile) {
  TlsSession session(FtpServerKind::Vsftpd, {.tls = FtpTlsMode::Explicit, .read_limit = 32 * 1024});
  session.client_.SetPassive(true);
  ASSERT_EQ(session.Run(&TCustomFtpCli::ConnectAsync), 0) << session.Trace();
  ASSERT_EQ(session.Run(&TCustomFtpCli::TypeBinaryAsync), 0);
  const std::string bytes = RandomBytes(256 * 1024, 20);
  ASSERT_EQ(session.Upload("slow.bin", bytes), 0) << session.Trace();
  EXPECT_TRUE(SameBytes(session.OnServer("slow.bin"), bytes));
}

// ---- Refusals: a clear error, and nothing of the log-in on the wire ---------

struct RefusalCase {
  const char* name;
  TestCertificateKind certificate;
  TlsCertificateProblem problem;
};

class RealTlsRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(RealTlsRefusal, UntrustedCertificateCancelledSendsNoLogIn) {
  TlsSession session(FtpServerKind::Vsftpd, FtpTlsMode::Explicit, GetParam().certificate);
  RecordingRelay relay("127.0.0.1", session.server_.port());
  session.client_.SetPort(std::to_string(relay.port()));
  int asked = 0;
  session.client_.OnCertificateCheck = [&](TCustomFtpCli*, const TlsCertificate& certificate, TlsTrust& trust) {
    ++asked;
    EXPECT_EQ(certificate.problem, GetParam().problem);
    EXPECT_EQ(certificate.fingerprint.rfind("SHA256:", 0), 0u);
    trust = TlsTrust::kCancel;
  };
  EXPECT_EQ(session.Run(&TCustomFtpCli::ConnectAsync), wsock::kTlsCertificateRejected);
  EXPECT_EQ(asked, 1);
  EXPECT_NE(session.client_.ErrorMessage().find("TLS certificate not trusted"), std::string::npos)
      << session.client_.ErrorMessage();
  EXPECT_FALSE(relay.ClientSent("USER"));
  EXPECT_FALSE(relay.ClientSent(session.server_.password()));
}

TEST_P(RealTlsRefusal, TrustedOnceLogsInAndUploads) {
  TlsSession session(FtpServerKind::Vsftpd, FtpTlsMode::Explicit, GetParam().certificate);
  session.client_.SetPassive(true);
  session.client_.OnCertificateCheck = [](TCustomFtpCli*, const TlsCertificate&, TlsTrust& trust) {
    trust = TlsTrust::kOnce;
  };
  ASSERT_EQ(session.Run(&TCustomFtpCli::ConnectAsync), 0) << session.Trace();
  EXPECT_FALSE(session.client_.CertificateVerified());
  ASSERT_EQ(session.Upload("a.txt", "trusted once"), 0) << session.Trace();
  EXPECT_EQ(session.OnServer("a.txt"), "trusted once");
}

INSTANTIATE_TEST_SUITE_P(Certificates, RealTlsRefusal,
                         testing::Values(RefusalCase{.name = "self_signed",
                                                     .certificate = TestCertificateKind::SelfSigned,
                                                     .problem = TlsCertificateProblem::kUntrustedIssuer},
                                         RefusalCase{.name = "expired", .certificate = TestCertificateKind::Expired,
                                                     .problem = TlsCertificateProblem::kExpired},
                                         RefusalCase{.name = "wrong_name",
                                                     .certificate = TestCertificateKind::WrongName,
                                                     .problem = TlsCertificateProblem::kNameMismatch}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// The checks go on past the first fault: a self-signed certificate for
// another name is refused for both, and the names it is for are told beside
// the one the client asked for.
TEST(RealTls, EveryFaultOfACertificateIsFoundWithTheNamesItIsFor) {
  TlsSession session(FtpServerKind::Vsftpd, FtpTlsMode::Explicit, TestCertificateKind::SelfSignedWrongName);
  std::optional<TlsCertificate> seen;
  session.client_.OnCertificateCheck = [&](TCustomFtpCli*, const TlsCertificate& certificate, TlsTrust& trust) {
    seen = certificate;
    trust = TlsTrust::kCancel;
  };
  EXPECT_EQ(session.Run(&TCustomFtpCli::ConnectAsync), wsock::kTlsCertificateRejected);
  ASSERT_TRUE(seen);
  std::vector<std::pair<int, int>> faults;
  for (const TlsCertificateFault& fault : seen->faults) faults.emplace_back(fault.code, fault.depth);
  EXPECT_EQ(faults, (std::vector<std::pair<int, int>>{{X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, 0},
                                                      {X509_V_ERR_IP_ADDRESS_MISMATCH, 0}}));
  EXPECT_EQ(seen->problem, TlsCertificateProblem::kUntrustedIssuer);
  EXPECT_EQ(seen->problem_text, "self-signed certificate; IP address mismatch");
  EXPECT_EQ(seen->names, std::vector<std::string>{"selvaron-test.local"});
  EXPECT_EQ(seen->checked_name, "127.0.0.1");
}

// The relay on the control connection shows that nothing of the log-in of a
// verified session crossed in clear, whatever the server and the mode.
TEST(RealTls, LogInNeverCrossesInClear) {
  for (const TlsCase& c : AllTlsCases()) {
    if (!IsPassive(c.data)) continue;
    SCOPED_TRACE(FtpServerKindName(c.kind) + " " + FtpTlsModeName(c.mode));
    TlsSession session(c.kind, c.mode);
    RecordingRelay relay("127.0.0.1", session.server_.port());
    session.client_.SetPort(std::to_string(relay.port()));
    session.client_.SetPassive(true);
    ASSERT_EQ(session.Run(&TCustomFtpCli::ConnectAsync), 0) << session.Trace();
    ASSERT_EQ(session.Upload("b.txt", "secret file"), 0) << session.Trace();
    EXPECT_FALSE(relay.ClientSent("USER"));
    EXPECT_FALSE(relay.ClientSent("PASS"));
    EXPECT_FALSE(relay.ClientSent(session.server_.user()));
    EXPECT_FALSE(relay.ClientSent(session.server_.password()));
  }
}

TEST(RealTls, ServerWithoutTlsUnderExplicitSendsNoLogIn) {
  RealFtpServer plain(FtpServerKind::Vsftpd);
  RecordingRelay relay("127.0.0.1", plain.port());
  TFtpClient client;
  ClientProbe probe{client};
  client.SetHostName("127.0.0.1");
  client.SetPort(std::to_string(relay.port()));
  client.SetUserName(plain.user());
  client.SetPassWord(plain.password());
  client.SetTlsMode(ftpTlsExplicit);
  client.ConnectAsync();
  ASSERT_TRUE(probe.WaitForDone(1, 20000));
  EXPECT_NE(probe.done.front().error, 0);
  EXPECT_NE(client.ErrorMessage().find("refused TLS"), std::string::npos) << client.ErrorMessage();
  EXPECT_TRUE(relay.ClientSent("AUTH TLS"));
  EXPECT_FALSE(relay.ClientSent("USER"));
  EXPECT_FALSE(relay.ClientSent(plain.password()));
}

}  // namespace
