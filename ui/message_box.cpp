/*
 * Sends each kind of message through one function, which either passes it to an installed recorder
 * or builds a QMessageBox and waits until the user closes it. The recorder is process-wide state,
 * so it must be set before the first box it is to catch.
 */
#include "ui/message_box.h"

#include <QApplication>
#include <QMessageBox>

namespace {

MessageBoxes::Recorder g_recorder;

void Present(MessageBoxKind kind, const QString& caption, const QString& text, const QString& details = {}) {
  if (g_recorder) {
    g_recorder({kind, caption, text, details});
    return;
  }
  QWidget* owner = kind == MessageBoxKind::Application ? QApplication::activeWindow() : nullptr;
  const auto icon = kind == MessageBoxKind::Exception ? QMessageBox::Critical : QMessageBox::NoIcon;
  QMessageBox box(icon, caption, text, QMessageBox::Ok, owner);
  // Texts carry file names, which may look like markup ("a<b>x.html").
  box.setTextFormat(Qt::PlainText);
  if (!details.isEmpty()) box.setDetailedText(details);
  if (kind != MessageBoxKind::Application) {
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, kind == MessageBoxKind::SystemModal);
  }
  box.exec();
}

}  // namespace

namespace MessageBoxes {

void Show(const QString& text, const QString& caption) { Present(MessageBoxKind::Application, caption, text); }

void ShowWithDetails(const QString& text, const QString& caption, const QString& details) {
  Present(MessageBoxKind::Application, caption, text, details);
}

void ShowSystemModal(const QString& text, const QString& caption) {
  Present(MessageBoxKind::SystemModal, caption, text);
}

// "Fehler" gains a full stop, but "Stopp!" stays as it is, since "!" (0x21) lies below "." (0x2E);
// "Wirklich?" becomes "Wirklich?.". The empty check keeps back() off an empty string, which comes
// out as a lone ".".
QString ExceptionText(const QString& message) {
  if (!message.isEmpty() && message.back().unicode() <= u'.') return message;
  return message + u'.';
}

void ShowException(const QString& message) {
  Present(MessageBoxKind::Exception, QApplication::applicationName(), ExceptionText(message));
}

// An empty function brings the real boxes back.
void SetRecorder(Recorder recorder) { g_recorder = std::move(recorder); }

}  // namespace MessageBoxes
