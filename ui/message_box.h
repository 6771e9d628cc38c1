#pragma once
// Every message box the program shows goes through here, so tests can record
// the boxes instead of waiting for a person to press OK.
#include <QString>
#include <functional>

enum class MessageBoxKind {
  Application,   // owner the active window, one OK button, no icon
  SystemModal,   // no owner, stays in front of every window, one OK button, no icon
  Exception,     // the exception box: caption the application title, stop icon
};

struct ShownMessage {
  MessageBoxKind kind;
  QString caption;
  QString text;
  QString details{};  // behind the box's "Details" button; empty: none
};

namespace MessageBoxes {

void Show(const QString& text, const QString& caption);
// As Show, with `details` behind a "Details" button of the box.
void ShowWithDetails(const QString& text, const QString& caption, const QString& details);
void ShowSystemModal(const QString& text, const QString& caption);
// Shows `message` by the exception box's rule: a full stop is appended unless
// the text already ends in "." or a character with a lower code.
void ShowException(const QString& message);
QString ExceptionText(const QString& message);

// With a recorder installed no box is shown; the recorder receives each one.
using Recorder = std::function<void(const ShownMessage&)>;
void SetRecorder(Recorder recorder);

}  // namespace MessageBoxes
