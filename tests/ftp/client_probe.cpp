/*
 * Turns the client's callbacks into plain lists that a test can compare after the fact. The
 * constructor installs the handlers, the event loop run by WaitForDone lets them fire, and
 * OnlyDone and Shown read what was gathered. The lists only grow, so a test that reuses a probe
 * clears them itself or waits for a higher total.
 */
#include "tests/ftp/client_probe.h"

#include <gtest/gtest.h>

#include "tests/support/run_until.h"

// The handlers capture this object's address, so the probe must stay where it was built while the
// client can still raise events.
ClientProbe::ClientProbe(TFtpClient& client) : client_(client) {
  client.OnDisplay = [this](TCustomFtpCli*, std::string& msg) { display.push_back(msg); };
  client.OnError = [this](TCustomFtpCli*, std::string& msg) { errors.push_back(msg); };
  client.OnCommand = [this](TCustomFtpCli*, std::string& cmd) { commands.push_back(cmd); };
  client.OnResponse = [this](TCustomFtpCli*) { ++responses; };
  client.OnStateChange = [this](TCustomFtpCli* c) { states.push_back(c->State()); };
  client.OnSessionConnected = [this](TCustomFtpCli*, uint16_t e) {
    events.push_back("connected " + std::to_string(e));
  };
  client.OnSessionClosed = [this](TCustomFtpCli*, uint16_t e) { events.push_back("closed " + std::to_string(e)); };
  client.OnRequestDone = [this](TCustomFtpCli*, TFtpRequest rq, uint16_t e) {
    done.push_back({rq, e});
    events.push_back(std::string("done ") + FtpRequestName(rq) + " " + std::to_string(e));
  };
}

bool ClientProbe::WaitForDone(size_t count, int timeout_ms) {
  if (!RunUntil([&] { return done.size() >= count; }, timeout_ms)) return false;
  RunFor(30);
  return true;
}

DoneEvent ClientProbe::OnlyDone() const {
  EXPECT_EQ(done.size(), 1u) << "completions: " << done.size();
  // EXPECT does not stop the test, so an empty list needs a value to return: back() on it would be
  // undefined, and 0xFFFF cannot pass for success.
  return done.empty() ? DoneEvent{ftpNone, 0xFFFF} : done.back();
}

std::vector<std::string> ClientProbe::Shown(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& line : display)
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}
