/*
 * Carries messages through Qt's event queue to a window procedure. PostMessage wraps the values in
 * an event addressed to the Receiver, whose event() unpacks them later and calls the procedure.
 */
#include "platform/message_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace {

const QEvent::Type kPostedMessage = static_cast<QEvent::Type>(QEvent::registerEventType());

class PostedMessage : public QEvent {
 public:
  PostedMessage(unsigned msg, uintptr_t w_param, intptr_t l_param)
      : QEvent(kPostedMessage), msg(msg), w_param(w_param), l_param(l_param) {}
  const unsigned msg;
  const uintptr_t w_param;
  const intptr_t l_param;
};

}  // namespace

class MessageWindow::Receiver : public QObject {
 public:
  explicit Receiver(WndProc proc) : proc_(std::move(proc)) {}

  bool event(QEvent* e) override {
    // The registered type is what makes the cast below valid; other events keep QObject's
    // handling.
    if (e->type() != kPostedMessage) return QObject::event(e);
    const auto* m = static_cast<PostedMessage*>(e);
    proc_(m->msg, m->w_param, m->l_param);
    return true;
  }

 private:
  WndProc proc_;
};

MessageWindow::MessageWindow(WndProc proc) : receiver_(std::make_unique<Receiver>(std::move(proc))) {}

// Deleting the QObject removes the events still posted to it, so a message can
// never reach a destroyed window.
MessageWindow::~MessageWindow() = default;

void MessageWindow::PostMessage(unsigned msg, uintptr_t w_param, intptr_t l_param) {
  // The event must come from the heap, since Qt's queue takes ownership and deletes it after
  // delivery.
  QCoreApplication::postEvent(receiver_.get(), new PostedMessage(msg, w_param, l_param));
}
