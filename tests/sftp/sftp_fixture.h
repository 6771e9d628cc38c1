#pragma once
// One SSH server (sshd unless a test asks for another kind) and one client
// for a test, the client set up to log in by
// password and to trust the server's key (tests about keys clear that), and
// the outcome of each request recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "sftp/sftp_client.h"
#include "tests/support/real_sftp_server.h"
#include "tests/support/temp_dir.h"

struct RequestOutcome {
  SftpRequest request = SftpRequest::kNone;
  int code = -1;
  std::string message;
};

// Settings for `server`: password log-in, its key trusted, our own and the
// "user's" known-hosts files in `local`, no agent and no key files.
void PrepareClient(SftpClient& client, const RealSftpServer& server, const TempDir& local);

class SftpTest : public ::testing::Test {
 protected:
  explicit SftpTest(RealSftpServerOptions options = {});

  // Runs the started request to its end; a refusal or no end in time fails
  // the test (the outcome then has code -1).
  RequestOutcome Run(const SftpStart& start);
  void OpenSession();
  // How many completions arrived so far.
  int completions() const { return completions_; }

  RealSftpServer server_;
  TempDir local_;
  SftpClient client_;

 private:
  int completions_ = 0;
  bool done_ = false;
  RequestOutcome last_;
};

// Every server kind, for tests that run against each one.
inline constexpr SftpServerKind kEverySftpServer[] = {SftpServerKind::OpenSsh, SftpServerKind::Dropbear,
                                                      SftpServerKind::ProftpdSftp};

// Names a parameterised test after its server kind.
struct SftpServerKindTestName {
  std::string operator()(const ::testing::TestParamInfo<SftpServerKind>& info) const {
    return SftpServerKindName(info.param);
  }
};

// `bytes` bytes of a pattern that shows shifted or lost blocks.
std::string PatternBytes(size_t bytes);
