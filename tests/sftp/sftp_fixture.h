#pragma once
// One sshd and one client for a test, the client set up to log in by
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
  SftpTest();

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

// `bytes` bytes of a pattern that shows shifted or lost blocks.
std::string PatternBytes(size_t bytes);
