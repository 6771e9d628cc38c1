#pragma once
// The application object: title, main form, event loop, message pump and the
// last line of defence for exceptions. Qt is not exception-safe, so every
// event is dispatched inside a try block; an exception that escapes a handler
// is shown in the exception box and the loop goes on.
#include <QApplication>
#include <QPointer>
#include <QTranslator>
#include <QWidget>

class TApplication : public QApplication {
  Q_OBJECT
 public:
  TApplication(int& argc, char** argv);

  void Initialize();
  void SetTitle(const QString& title);

  // The first form created becomes the main form; the event loop ends when
  // it closes.
  template <typename Form>
  Form* CreateForm() {
    auto* form = new Form();
    if (!main_form_) main_form_ = form;
    return form;
  }
  QWidget* MainForm() const { return main_form_; }

  // Shows the main form and runs the event loop until it has closed.
  void Run();
  // A form reports that it has closed; the main form's closing ends the run.
  void FormClosed(QWidget* form);
  void Terminate();

  void ShowException(const std::exception& e);

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  QPointer<QWidget> main_form_;
  // Qt's own dialogs (the file browser, the buttons of message boxes) speak
  // German like the rest of the program, whatever the desktop's language.
  QTranslator qt_texts_;
};

// The program-wide application object; null before it is created.
extern TApplication* Application;
