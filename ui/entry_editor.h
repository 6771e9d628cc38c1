#pragma once
// TForm3, the entry editor: the local file and the server directory of one
// row of the main window's upload list. The main window fills the two fields
// and selects the row; on confirmation the editor checks and tidies the texts
// and writes them straight into that row (never its check mark). Cancel
// writes nothing.
#include "ui/modal_form.h"

class QFileDialog;
class QGroupBox;
class QLineEdit;
class QPushButton;

// Escape does nothing and there is no close box: the entry ends by one of
// the two buttons.
class TForm3 : public FixedDialog {
  Q_OBJECT
 public:
  TForm3();
  ~TForm3() override;

  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  QFileDialog* OpenDialog1;  // the file browser; a fresh one after each use
  QGroupBox* GroupBox1;
  QGroupBox* GroupBox2;
  QLineEdit* Edit2;  // the local file, a full path
  QLineEdit* Edit1;  // the server directory

  void Button1Click();
  void Button2Click();
  void Button3Click();

 protected:
  void showEvent(QShowEvent* event) override;
};

// `text` without the blanks and control characters (every code up to 32) at
// either end.
QString TrimBlanksAndControls(const QString& text);

extern TForm3* Form3;
