#pragma once
// A hidden window that receives messages posted to itself: the way a component
// defers work to the thread's event loop, so that a completion is never raised
// inside the call that caused it. Qt-free interface; messages are dispatched by
// the event loop or by ProcessMessages() of the same thread.
#include <cstdint>
#include <functional>
#include <memory>

constexpr unsigned WM_USER = 0x0400;

class MessageWindow {
 public:
  using WndProc = std::function<void(unsigned msg, uintptr_t w_param, intptr_t l_param)>;

  explicit MessageWindow(WndProc proc);
  ~MessageWindow();  // messages still queued for this window are dropped
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  // Queues a message for this window and returns at once; the window procedure
  // runs later, from the event loop.
  void PostMessage(unsigned msg, uintptr_t w_param, intptr_t l_param);

 private:
  class Receiver;
  std::unique_ptr<Receiver> receiver_;
};
