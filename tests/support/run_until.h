#pragma once
// Runs the Qt event loop of the calling thread until a condition holds or a
// watchdog fires, so a test whose peer never answers fails instead of
// hanging the suite:
//
//   ASSERT_TRUE(RunUntil([&] { return done; }, 2000)) << "no completion";
#include <functional>

// True when done() held in time; false when timeout_ms passed first.
[[nodiscard]] bool RunUntil(const std::function<bool()>& done, int timeout_ms = 5000);

// Runs the event loop for the given time, for tests that check that
// something does not happen.
void RunFor(int ms);
