#pragma once
// TSelvaronInfoDlg, the program description: what the program does, its two
// run modes and its commands. It exchanges no data.
#include "ui/modal_form.h"

class QPlainTextEdit;
class QPushButton;

class TSelvaronInfoDlg : public ModalForm {
  Q_OBJECT
 public:
  TSelvaronInfoDlg();

  QPlainTextEdit* Memo2;
  QPushButton* Button1;
};

// The description, one paragraph per line; the memo wraps them.
QString ProgramDescription();

extern TSelvaronInfoDlg* SelvaronInfoDlg;
