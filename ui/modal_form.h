#pragma once
// Dialogs end with the program's modal results: closing one by its close box
// (or the window manager) gives cancel (2), as its cancel button does, never
// Qt's own 0.
#include <QDialog>
#include <QKeyEvent>
#include <initializer_list>

#include "ui/modal_result.h"

class ModalForm : public QDialog {
 public:
  using QDialog::QDialog;
  void reject() override { done(mrCancel); }
};

// A dialog without a cancel button: Escape does nothing.
class FixedDialog : public ModalForm {
 public:
  using ModalForm::ModalForm;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) return;
    ModalForm::keyPressEvent(event);
  }
};

// Sets the tab order to the controls in the order given.
inline void ChainTabOrder(std::initializer_list<QWidget*> order) {
  QWidget* previous = nullptr;
  for (QWidget* next : order) {
    if (previous) QWidget::setTabOrder(previous, next);
    previous = next;
  }
}
