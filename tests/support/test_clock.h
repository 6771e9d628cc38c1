#pragma once
// The clock of every time limit (platform/tick_count.h), under the test's
// hand while an object of this class lives: it runs with real time, and
// Advance() moves it on at once, so a limit of minutes passes in no time
// while everything else still happens in its real order.
//
//   TestClock clock;
//   ... start the request, wait until it waits ...
//   clock.Advance(180 * 1000);
#include <cstdint>

class TestClock {
 public:
  TestClock();
  ~TestClock();
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  // Moves the clock on; armed watchdogs look at it again from the event loop.
  void Advance(int milliseconds);
};
