#pragma once
// A dialog without a cancel button: Escape does nothing. The close box, where
// the window has one, still ends it with cancel (2).
#include <QDialog>
#include <QKeyEvent>

class FixedDialog : public QDialog {
 public:
  using QDialog::QDialog;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(event);
  }
};
