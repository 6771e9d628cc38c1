#pragma once
// The clock of every time limit (platform/tick_count.h), under the test's
// hand while an object of this class lives: it runs with real time, and the
// test moves it on at will, so a limit of minutes passes in no time while
// everything else still happens in its real order.
//
//   TestClock clock;
//   clock.AdvanceWhile([&] { return server_saw_the_store; }, 1000);
//   ... run the request: once the store is under way, its 1 s limit passes
//   at the next look ...
#include <QTimer>
#include <functional>

class TestClock {
 public:
  TestClock();
  ~TestClock();
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  // Moves the clock on; armed watchdogs look at it again from the event loop.
  void Advance(int milliseconds);

  // From the event loop, every few milliseconds from now on: while `now`
  // holds, moves the clock on by `step_ms`. A limit armed at any moment after
  // that passes within a look or two of a step as long as the limit; smaller
  // steps make time run fast instead, where other limits must not pass.
  // Looks from inside a blocking call's wait too.
  void AdvanceWhile(std::function<bool()> now, int step_ms);

 private:
  QTimer look_;
};
