#include "platform/watchdog.h"

#include <QTimer>
#include <cstdint>

#include "platform/tick_count.h"

// The event loop's timer only wakes the alarm; the tick counter decides
// whether the time has passed, and a wake before it sleeps again for the rest.
class Watchdog::Timer : public QTimer {
 public:
  explicit Timer(std::function<void()> expired) : expired_(std::move(expired)) {
    setSingleShot(true);
    connect(this, &QTimer::timeout, this, [this] { Wake(); });
    next_ = first_;
    if (next_) next_->previous_ = this;
    first_ = this;
  }
  ~Timer() override {
    (previous_ ? previous_->next_ : first_) = next_;
    if (next_) next_->previous_ = previous_;
  }

  void Arm(int milliseconds) {
    deadline_ = GetTickCount() + static_cast<uint32_t>(milliseconds);
    start(milliseconds);
  }

  // Wakes every running alarm of this thread at once.
  static void WakeAll() {
    for (Timer* timer = first_; timer; timer = timer->next_) {
      if (timer->isActive()) timer->start(0);
    }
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
  // The alarms of this thread, linked through themselves: plain pointers
  // need no destruction at the thread's end, whatever order objects go in.
  static thread_local Timer* first_;
  Timer* previous_ = nullptr;
  Timer* next_ = nullptr;
};

thread_local Watchdog::Timer* Watchdog::Timer::first_ = nullptr;

Watchdog::Watchdog(std::function<void()> expired) : timer_(std::make_unique<Timer>(std::move(expired))) {}

Watchdog::~Watchdog() = default;

void Watchdog::Arm(int milliseconds) { timer_->Arm(milliseconds); }

void Watchdog::Disarm() { timer_->stop(); }

bool Watchdog::Armed() const { return timer_->isActive(); }

void Watchdog::LookAtTheClockAgain() { Timer::WakeAll(); }
