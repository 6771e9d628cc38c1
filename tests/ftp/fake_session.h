#pragma once
// A client pointed at a FakeFtpServer, with a probe on its events.
#include <gtest/gtest.h>

#include <string>

#include "ftp/ftp_client.h"
#include "tests/ftp/client_probe.h"
#include "tests/support/fake_ftp_server.h"
#include "tests/support/run_until.h"

struct FakeSession {
  explicit FakeSession(FakeFtpServer& s) : server(s) {
    client.SetHostName("127.0.0.1");
    client.SetPort(std::to_string(server.port()));
    client.SetUserName("bob");
    client.SetPassWord("secret");
  }

  // Opens the control connection and waits for the welcome's completion.
  testing::AssertionResult Open() {
    const size_t before = probe.done.size();
    client.OpenAsync();
    if (!probe.WaitForDone(before + 1)) return testing::AssertionFailure() << "open never completed";
    if (probe.done.back().error != 0)
      return testing::AssertionFailure() << "open failed with " << probe.done.back().error;
    return testing::AssertionSuccess();
  }

  // Runs one request and waits for its completion; forgets what came before,
  // so the probe then holds this request alone.
  testing::AssertionResult Run(void (TCustomFtpCli::*request)(), int timeout_ms = 5000) {
    probe.done.clear();
    probe.display.clear();
    probe.events.clear();
    probe.responses = 0;
    (client.*request)();
    if (!probe.done.empty()) return testing::AssertionFailure() << "completion raised inside the call";
    if (!probe.WaitForDone(1, timeout_ms)) return testing::AssertionFailure() << "no completion";
    if (probe.done.size() != 1) return testing::AssertionFailure() << probe.done.size() << " completions";
    return testing::AssertionSuccess();
  }

  FakeFtpServer& server;
  TFtpClient client;
  ClientProbe probe{client};
};
