#include "ui/settings_dialog.h"

TSelvaronEinstellungenDlg* SelvaronEinstellungenDlg = nullptr;

TSelvaronEinstellungenDlg::TSelvaronEinstellungenDlg() {
  SelvaronEinstellungenDlg = this;
  setWindowTitle(QStringLiteral("Einstellungen"));
}
