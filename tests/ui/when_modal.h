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
