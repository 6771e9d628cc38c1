#include "model/remote_wait.h"

#include <utility>

#include "model/remote_client.h"
#include "platform/event_pump.h"

namespace {

// Long enough to keep a quiet wait off the processor, short enough to see
// the application's end soon when nothing else wakes the wait.
constexpr int kPumpSliceMs = 200;

// The client's handler for the time of one wait, restored however the wait
// ends.
class HandlerChain {
 public:
  HandlerChain(RemoteClient& client, bool& ended, uint16_t& result)
      : client_(client), previous_(client.OnRequestDone) {
    client_.OnRequestDone = [this, &ended, &result](uint16_t error) {
      ended = true;
      result = error;
      if (previous_) previous_(error);
    };
  }
  ~HandlerChain() { client_.OnRequestDone = std::move(previous_); }
  HandlerChain(const HandlerChain&) = delete;
  HandlerChain& operator=(const HandlerChain&) = delete;

 private:
  RemoteClient& client_;
  std::function<void(uint16_t)> previous_;
};

}  // namespace

uint16_t WaitForRequest(RemoteClient& client, const std::function<void()>& start) {
  bool ended = false;
  uint16_t result = 0;
  const HandlerChain chain(client, ended, result);
  start();
  bool aborted = false;
  while (!ended) {
    if (ApplicationTerminated() && !aborted) {
      aborted = true;
      client.AbortAsync();  // its end is still raised, from the event loop
    }
    WaitForMessages(kPumpSliceMs);
  }
  return result;
}
