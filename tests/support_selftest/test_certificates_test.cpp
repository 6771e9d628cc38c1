// Each certificate kind is judged by OpenSSL's own verifier, trusting only
// the test CA, exactly as the client will judge it: the good one passes for
// every loopback name, each bad one fails for its own reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"

namespace {

// openssl verify's combined output; "OK" at the end means it verified.
std::string Verify(const TestCertificate& cert, const std::string& name_option) {
  const std::string command = "openssl verify -CAfile '" + cert.ca + "' " + name_option + " '" +
                              cert.certificate + "' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
  }
  return output;
}

bool Verified(const std::string& output) { return output.find(": OK") != std::string::npos; }

struct Case {
  TestCertificateKind kind;
  std::optional<std::string> expected_error;  // none: verifies for every loopback name
};

class TestCertificateTest : public testing::TestWithParam<Case> {};

TEST_P(TestCertificateTest, OpenSslJudgesItAsIntended) {
  TempDir dir;
  const TestCertificate cert = MakeTestCertificate(GetParam().kind, dir.path());
  EXPECT_EQ(cert.sha256_fingerprint.size(), 32u * 3 - 1) << cert.sha256_fingerprint;
  const std::string key_and_cert = dir.Read("server-key-and-cert.pem");
  EXPECT_NE(key_and_cert.find("PRIVATE KEY"), std::string::npos);
  EXPECT_NE(key_and_cert.find("BEGIN CERTIFICATE"), std::string::npos);
  for (const std::string name : {"-verify_ip 127.0.0.1", "-verify_ip ::1", "-verify_hostname localhost"}) {
    const std::string output = Verify(cert, name);
    if (!GetParam().expected_error) {
      EXPECT_TRUE(Verified(output)) << name << ": " << output;
    } else {
      EXPECT_FALSE(Verified(output)) << name << ": " << output;
      EXPECT_NE(output.find(*GetParam().expected_error), std::string::npos) << name << ": " << output;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TestCertificateTest,
    testing::Values(Case{.kind = TestCertificateKind::SignedByTestCa, .expected_error = std::nullopt},
                    Case{.kind = TestCertificateKind::SelfSigned, .expected_error = "self-signed certificate"},
                    Case{.kind = TestCertificateKind::Expired, .expected_error = "certificate has expired"},
                    Case{.kind = TestCertificateKind::WrongName, .expected_error = "mismatch"}),
    [](const auto& info) { return TestCertificateKindName(info.param.kind); });

TEST(TestCertificateWrongNameTest, VerifiesForItsOwnName) {
  TempDir dir;
  const TestCertificate cert = MakeTestCertificate(TestCertificateKind::WrongName, dir.path());
  const std::string output = Verify(cert, "-verify_hostname wrong.example");
  EXPECT_TRUE(Verified(output)) << output;
}

}  // namespace
