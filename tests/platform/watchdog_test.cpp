// The one-shot alarm against a clock the test moves: it rings once its time
// has passed on the tick counter, never before and never from inside Arm().
#include "platform/watchdog.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/run_until.h"
#include "tests/support/test_clock.h"

namespace {

TEST(Watchdog, RingsOnceTheClockHasPassedItsTime) {
  TestClock clock;
  int rang = 0;
  Watchdog alarm([&] { ++rang; });

  alarm.Arm(180 * 1000);
  clock.Advance(179 * 1000);
  RunFor(20);
  EXPECT_EQ(rang, 0) << "a second is still left";
  EXPECT_TRUE(alarm.Armed());
  clock.Advance(2 * 1000);
  ASSERT_TRUE(RunUntil([&] { return rang == 1; }));
  EXPECT_FALSE(alarm.Armed());
  RunFor(20);
  EXPECT_EQ(rang, 1) << "one-shot";
}

TEST(Watchdog, ReArmingStartsTheTimeAgainAndDisarmingStopsIt) {
  TestClock clock;
  int rang = 0;
  Watchdog alarm([&] { ++rang; });

  alarm.Arm(1000);
  clock.Advance(900);
  alarm.Arm(1000);
  clock.Advance(900);
  RunFor(20);
  EXPECT_EQ(rang, 0);
  clock.Advance(200);
  ASSERT_TRUE(RunUntil([&] { return rang == 1; }));

  alarm.Arm(1000);
  alarm.Disarm();
  clock.Advance(5000);
  RunFor(20);
  EXPECT_EQ(rang, 1);
  EXPECT_FALSE(alarm.Armed());
}

TEST(Watchdog, ATimeAlreadyPastRingsFromTheEventLoop) {
  int rang = 0;
  Watchdog alarm([&] { ++rang; });
  alarm.Arm(0);
  EXPECT_EQ(rang, 0) << "rang inside Arm()";
  ASSERT_TRUE(RunUntil([&] { return rang == 1; }));
}

TEST(Watchdog, RealTimeRingsWithoutAnyTestClock) {
  int rang = 0;
  Watchdog alarm([&] { ++rang; });
  alarm.Arm(30);
  ASSERT_TRUE(RunUntil([&] { return rang == 1; }, 2000));
}

// An alarm whose handler destroys it is left alone after the call.
TEST(Watchdog, TheHandlerMayDestroyItsAlarm) {
  TestClock clock;
  std::unique_ptr<Watchdog> doomed;
  doomed = std::make_unique<Watchdog>([&] { doomed.reset(); });
  Watchdog other([] {});
  other.Arm(60 * 1000);
  doomed->Arm(1000);
  clock.Advance(1000);
  ASSERT_TRUE(RunUntil([&] { return doomed == nullptr; }));
  EXPECT_TRUE(other.Armed());
}

}  // namespace
