#include "platform/watchdog.h"

#include <QTimer>
#include <cstdint>
#include <unordered_set>

#include "platform/tick_count.h"

// The event loop's timer only wakes the alarm; the tick counter decides
// whether the time has passed, and a wake before it sleeps again for the rest.
class Watchdog::Timer : public QTimer {
 public:
  explicit Timer(std::function<void()> expired) : expired_(std::move(expired)) {
    setSingleShot(true);
    connect(this, &QTimer::timeout, this, [this] { Wake(); });
    OfThisThread().insert(this);
  }
  ~Timer() override { OfThisThread().erase(this); }

  void Arm(int milliseconds) {
    deadline_ = GetTickCount() + static_cast<uint32_t>(milliseconds);
    start(milliseconds);
  }

  // Every alarm of this thread; those running are woken when a test moves
  // the clock on.
  static std::unordered_set<Timer*>& OfThisThread() {
    thread_local std::unordered_set<Timer*> timers;
    return timers;
  }

 private:
  void Wake() {
    const auto left = static_cast<int32_t>(deadline_ - GetTickCount());
    if (left > 0) {
      start(left);
      return;
    }
    expired_();
  }

  std::function<void()> expired_;
  uint32_t deadline_ = 0;
};

Watchdog::Watchdog(std::function<void()> expired) : timer_(std::make_unique<Timer>(std::move(expired))) {}

Watchdog::~Watchdog() = default;

void Watchdog::Arm(int milliseconds) { timer_->Arm(milliseconds); }

void Watchdog::Disarm() { timer_->stop(); }

bool Watchdog::Armed() const { return timer_->isActive(); }

void Watchdog::LookAtTheClockAgain() {
  for (Timer* timer : Timer::OfThisThread()) {
    if (timer->isActive()) timer->start(0);
  }
}
