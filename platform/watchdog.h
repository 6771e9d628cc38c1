#pragma once
// A one-shot alarm in the thread's event loop, for waits that must not last
// forever: Arm() starts (or restarts) it, Disarm() stops it, and `expired`
// runs from the event loop once the time has passed without a re-arm, never
// from inside Arm(). The time is the tick counter's (platform/tick_count.h),
// so a test that replaces the clock moves every limit along with it.
// Qt-free interface.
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

  // For a test that has moved a replaced clock on: every armed watchdog of
  // the calling thread looks at the clock again, from the event loop, and
  // those whose time has passed expire.
  static void LookAtTheClockAgain();

 private:
  class Timer;
  std::unique_ptr<Timer> timer_;
};
