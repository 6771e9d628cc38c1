#pragma once
// TSelvaronEinstellungenDlg, the settings dialog: server name, user name and
// password of the main window's settings record. OK writes the three texts
// back unchanged; cancel and the close box write nothing. A password set here
// is kept (in the credential store, when the configuration is written); an
// empty one makes every upload ask for it. When no keyring answers, OK says
// once per run that the password cannot be kept.
#include "ui/modal_form.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
struct CONFIG_HEADER;

class TSelvaronEinstellungenDlg : public ModalForm {
  Q_OBJECT
 public:
  TSelvaronEinstellungenDlg();

  QTextEdit* Memo1;
  QGroupBox* GroupBox2;
  QLineEdit* Edit3;  // server name
  QGroupBox* GroupBox1;
  QLabel* StaticText1;
  QLabel* StaticText2;
  QLineEdit* Edit1;  // user name
  QLineEdit* Edit2;  // password
  QPushButton* Button1;
  QPushButton* Button2;
  // The main window's record; borrowed, never freed. Null in the upload-only
  // mode, where the dialog is never shown.
  CONFIG_HEADER* Settings = nullptr;

  void FormShow();
  void Button1Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void WarnOnceWithoutKeyring();
  bool keyring_warned_ = false;
};

extern TSelvaronEinstellungenDlg* SelvaronEinstellungenDlg;
