#pragma once
// TSelvaronEinstellungenDlg, the settings dialog for server, user name and
// password. For now it is the bare dialog both run modes create.
#include <QDialog>

class TSelvaronEinstellungenDlg : public QDialog {
  Q_OBJECT
 public:
  TSelvaronEinstellungenDlg();
};

extern TSelvaronEinstellungenDlg* SelvaronEinstellungenDlg;
