#pragma once
// TSelvaronInfoDlg, the dialog that describes the program. For now it is the
// bare dialog both run modes create.
#include <QDialog>

class TSelvaronInfoDlg : public QDialog {
  Q_OBJECT
 public:
  TSelvaronInfoDlg();
};

extern TSelvaronInfoDlg* SelvaronInfoDlg;
