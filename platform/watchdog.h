#pragma once
// A one-shot alarm in the thread's event loop, for waits that must not last
// forever: Arm() starts (or restarts) it, Disarm() stops it, and `expired`
// runs from the event loop once the time has passed without a re-arm, never
// from inside Arm(). Qt-free interface.
#include <functional>
#include <memory>

class Watchdog {
 public:
  explicit Watchdog(std::function<void()> expired);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void Arm(int milliseconds);
  void Disarm();
  bool Armed() const;

 private:
  class Timer;
  std::unique_ptr<Timer> timer_;
};
