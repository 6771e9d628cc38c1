/*
 * Spins a local QEventLoop, so sockets and timers of this thread keep working, while one timer
 * rechecks the condition and a second one ends the wait.
 */
#include "tests/support/run_until.h"

#include <QEventLoop>
#include <QTimer>

namespace {

// Short enough not to slow tests down, long enough not to spin a core.
constexpr int kPollIntervalMs = 1;

}  // namespace

bool RunUntil(const std::function<bool()>& done, int timeout_ms) {
  if (done()) return true;
  QEventLoop loop;
  bool timed_out = false;
  QTimer poll;
  poll.setInterval(kPollIntervalMs);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] {
    timed_out = true;
    loop.quit();
  });
  poll.start();
  watchdog.start(timeout_ms);
  loop.exec();
  // The condition may have come true after the last recheck, so a timeout alone does not mean
  // failure.
  return !timed_out || done();
}

void RunFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}
