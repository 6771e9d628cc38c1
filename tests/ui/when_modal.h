#pragma once
// Acts on a modal window once its event loop runs, as a person at the
// keyboard would: the action is queued before the window's exec() is called.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <functional>

template <typename Window>
void WhenModal(std::function<void(Window&)> act) {
  QTimer::singleShot(0, [act] {
    auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
    ASSERT_NE(window, nullptr) << "the expected window is not showing";
    act(*window);
  });
}

// Acts once a condition holds, looking for it from the event loop: for a
// state a window reaches while a blocking call of the code under test runs.
// The look ends with `owner` should the condition never hold.
inline void WhenTrue(QObject* owner, std::function<bool()> ready, std::function<void()> act) {
  auto* poll = new QTimer(owner);
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, ready, act] {
    if (!ready()) return;
    poll->stop();
    poll->deleteLater();
    act();
  });
  poll->start();
}
