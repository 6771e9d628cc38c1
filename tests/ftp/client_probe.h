#pragma once
// Records what an FTP client reports, in order, so tests can check what was
// shown, which events came in which order and that each request completed
// exactly once.
#include <cstdint>
#include <string>
#include <vector>

#include "ftp/ftp_client.h"

struct DoneEvent {
  TFtpRequest request;
  uint16_t error;
};

class ClientProbe {
 public:
  // Hooks every event of `client`; `client` must outlive the probe's use.
  explicit ClientProbe(TFtpClient& client);

  // Runs the event loop until `count` completions in all have arrived, then a
  // little longer so that a late duplicate would still be caught.
  [[nodiscard]] bool WaitForDone(size_t count = 1, int timeout_ms = 5000);
  // The one completion of the last WaitForDone(1); fails the test if there
  // was not exactly one.
  DoneEvent OnlyDone() const;

  std::vector<std::string> display;   // OnDisplay lines
  std::vector<std::string> errors;    // OnError messages
  std::vector<std::string> commands;  // texts OnCommand saw
  std::vector<std::string> events;    // "connected E", "closed E", "done RQ E" in order
  std::vector<DoneEvent> done;
  std::vector<TFtpState> states;      // every state entered
  int responses = 0;                  // OnResponse count

  // Lines shown with the given prefix ("> ", "< "), prefix removed.
  std::vector<std::string> Shown(const std::string& prefix) const;

 private:
  TFtpClient& client_;
};
