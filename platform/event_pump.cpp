#include "platform/event_pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace {
bool g_terminated = false;
}

void ProcessMessages() {
  // processEvents() handles what is queued at the time of the call; events
  // posted by those handlers (a completion message, say) wait for the next
  // round. Posted events are delivered first so they are not starved.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WaitForMessages(int max_wait_ms) {
  // No sendPostedEvents() first: events already waiting must end the wait,
  // and delivering them beforehand would leave the dispatcher blocking for
  // the next one, so a message that settles the caller's question could
  // cost it the whole wait.
  if (max_wait_ms < 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return;
  }
  // A single-shot timer bounds the wait: its expiry is itself an event that
  // wakes the dispatcher.
  QTimer wake;
  wake.setSingleShot(true);
  wake.start(max_wait_ms);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

bool ApplicationTerminated() { return g_terminated; }

void SetApplicationTerminated(bool terminated) { g_terminated = terminated; }
