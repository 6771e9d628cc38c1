#include "ui/application.h"

#include <QLibraryInfo>

#include "platform/event_pump.h"
#include "ui/images.h"
#include "ui/message_box.h"

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  Application = this;
  // Only the main form ends the program; a closing message box or dialog never does.
  setQuitOnLastWindowClosed(false);
}

void TApplication::Initialize() {
  SetApplicationTerminated(false);
  if (qt_texts_.load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    installTranslator(&qt_texts_);
  setWindowIcon(ProgramIcon());
  // Lets the desktop match the windows to the installed entry and its icon.
  setDesktopFileName(QStringLiteral("selvaron"));
}

// Only the application name: a display name would be appended to every
// window's caption, and the captions are fixed texts.
void TApplication::SetTitle(const QString& title) { setApplicationName(title); }

void TApplication::Run() {
  if (!main_form_) return;
  main_form_->show();
  if (!ApplicationTerminated()) exec();
}

void TApplication::FormClosed(QWidget* form) {
  if (form == main_form_) Terminate();
}

void TApplication::Terminate() {
  SetApplicationTerminated(true);
  quit();
}

void TApplication::ShowException(const std::exception& e) {
  MessageBoxes::ShowException(QString::fromUtf8(e.what()));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    MessageBoxes::ShowException(QStringLiteral("Unknown exception"));
  }
  return false;
}
