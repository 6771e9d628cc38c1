#include "model/remote_wait.h"

#include <utility>

#include "model/remote_session.h"
#include "platform/event_pump.h"

namespace {

// Long enough to keep a quiet wait off the processor, short enough to see
// the application's end soon when nothing else wakes the wait.
constexpr int kPumpSliceMs = 200;

// The client's handler for the time of one wait, restored however the wait
// ends.
class HandlerChain {
 public:
  HandlerChain(RemoteSession& client, bool& ended, RemoteResult& result)
      : client_(client), previous_(client.OnRequestDone) {
    client_.OnRequestDone = [this, &ended, &result](const RemoteResult& done) {
      ended = true;
      result = done;
      if (previous_) previous_(done);
    };
  }
  ~HandlerChain() { client_.OnRequestDone = std::move(previous_); }
  HandlerChain(const HandlerChain&) = delete;
  HandlerChain& operator=(const HandlerChain&) = delete;

 private:
  RemoteSession& client_;
  std::function<void(const RemoteResult&)> previous_;
};

}  // namespace

RemoteResult WaitForRequest(RemoteSession& client, const std::function<void()>& start) {
  bool ended = false;
  RemoteResult result;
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
