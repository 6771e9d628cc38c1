#include "platform/watchdog.h"

#include <QTimer>

class Watchdog::Timer : public QTimer {
 public:
  explicit Timer(std::function<void()> expired) {
    setSingleShot(true);
    connect(this, &QTimer::timeout, this, std::move(expired));
  }
};

Watchdog::Watchdog(std::function<void()> expired) : timer_(std::make_unique<Timer>(std::move(expired))) {}

Watchdog::~Watchdog() = default;

void Watchdog::Arm(int milliseconds) { timer_->start(milliseconds); }

void Watchdog::Disarm() { timer_->stop(); }

bool Watchdog::Armed() const { return timer_->isActive(); }
