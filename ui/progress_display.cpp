/*
 * Setters only note the wanted value; Request then paints at once or leaves it to one timer, and
 * Flush copies all noted values to the widgets together. The delayed paint needs a running event
 * loop.
 */
#include "ui/progress_display.h"

#include <QLabel>
#include <QProgressBar>

ProgressDisplay::ProgressDisplay(QProgressBar* bar, QLabel* file_name, QLabel* percent)
    : bar_(bar),
      file_name_(file_name),
      percent_(percent),
      wanted_name_(file_name->text()),
      wanted_percent_(percent->text()),
      wanted_maximum_(bar->maximum()),
      wanted_position_(bar->value()) {
  // A file name such as "a<b>x.html" shows as written, not as markup.
  file_name_->setTextFormat(Qt::PlainText);
  percent_->setTextFormat(Qt::PlainText);
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &ProgressDisplay::Flush);
}

void ProgressDisplay::SetFileName(const QString& name) {
  wanted_name_ = name;
  Request();
}

void ProgressDisplay::SetPercent(const QString& percent) {
  wanted_percent_ = percent;
  Request();
}

void ProgressDisplay::SetRange(int maximum) {
  wanted_maximum_ = maximum;
  Request();
}

void ProgressDisplay::SetPosition(int position) {
  wanted_position_ = position;
  Request();
}

void ProgressDisplay::Request() {
  if (!since_shown_.isValid() || since_shown_.elapsed() >= kIntervalMs) {
    Flush();
    return;
  }
  // A running timer is not restarted, or steady progress would keep postponing it. After a paint
  // at 0 ms, a change at 20 ms waits 30 more, and one at 40 ms joins that paint.
  if (!timer_.isActive()) timer_.start(kIntervalMs - static_cast<int>(since_shown_.elapsed()));
}

void ProgressDisplay::Flush() {
  timer_.stop();
  since_shown_.start();
  file_name_->setText(wanted_name_);
  percent_->setText(wanted_percent_);
  // The range goes first because QProgressBar ignores a value outside it: 300 would be lost while
  // the maximum is still 100.
  if (bar_->maximum() != wanted_maximum_) bar_->setRange(0, wanted_maximum_);
  bar_->setValue(wanted_position_);
}
