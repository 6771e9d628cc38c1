#include "ui/info_dialog.h"

TSelvaronInfoDlg* SelvaronInfoDlg = nullptr;

TSelvaronInfoDlg::TSelvaronInfoDlg() {
  SelvaronInfoDlg = this;
  setWindowTitle(QStringLiteral("Info Selvaron "));
}
