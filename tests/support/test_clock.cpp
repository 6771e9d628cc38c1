/*
 * Installs a tick source that adds a file-wide offset to the real tick count, and removes it on
 * destruction. As the offset is shared, only one clock should live at a time.
 */
#include "tests/support/test_clock.h"

#include "platform/tick_count.h"
#include "platform/watchdog.h"

namespace {

constexpr int kLookEveryMs = 5;

uint32_t g_ahead = 0;  // how far the test has moved the clock past real time

uint32_t AheadOfRealTime() { return SystemTickCount() + g_ahead; }

}  // namespace

TestClock::TestClock() {
  g_ahead = 0;
  SetTickSource(AheadOfRealTime);
}

TestClock::~TestClock() { SetTickSource(nullptr); }

void TestClock::Advance(int milliseconds) {
  g_ahead += static_cast<uint32_t>(milliseconds);
  Watchdog::LookAtTheClockAgain();
}

void TestClock::AdvanceWhile(std::function<bool()> now, int step_ms) {
  // Drops the condition of an earlier call, so that only the latest one moves the clock.
  look_.disconnect();
  QObject::connect(&look_, &QTimer::timeout, &look_, [this, now = std::move(now), step_ms] {
    if (now()) Advance(step_ms);
  });
  look_.start(kLookEveryMs);
}
