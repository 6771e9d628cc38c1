#pragma once
// Base of transfer tests against real servers: one server of the parameter's
// kind, a client pointed at it in the parameter's data-connection mode, a
// probe on the client's events and a local folder for the client's files.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ftp/ftp_client.h"
#include "tests/ftp/client_probe.h"
#include "tests/ftp/transfer_test_data.h"
#include "tests/support/real_ftp_server.h"
#include "tests/support/temp_dir.h"

class RealTransferSession : public testing::TestWithParam<ServerAndMode> {
 protected:
  RealTransferSession() : server_(GetParam().kind) {
    client_.SetHostName("127.0.0.1");
    client_.SetPort(std::to_string(server_.port()));
    client_.SetUserName(server_.user());
    client_.SetPassWord(server_.password());
    client_.SetPassive(IsPassive(GetParam().mode));
  }

  // Runs one request to its single completion and returns its error code;
  // none when it never completed or completed more than once.
  std::optional<int> Run(void (TCustomFtpCli::*request)(), int timeout_ms = 20000) {
    probe_.done.clear();
    (client_.*request)();
    if (!probe_.done.empty() || !probe_.WaitForDone(1, timeout_ms) || probe_.done.size() != 1) return std::nullopt;
    return probe_.done.front().error;
  }

  // Open, USER, PASS and TYPE I, each as its own request.
  void LogIn() {
    ASSERT_EQ(Run(&TCustomFtpCli::OpenAsync), 0) << server_.Describe();
    ASSERT_EQ(Run(&TCustomFtpCli::UserAsync), 0);
    ASSERT_EQ(Run(&TCustomFtpCli::PassAsync), 0);
    ASSERT_EQ(Run(&TCustomFtpCli::TypeBinaryAsync), 0);
  }

  RealFtpServer server_;
  TempDir local_;
  TFtpClient client_;
  ClientProbe probe_{client_};
};
