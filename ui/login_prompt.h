#pragma once
// TForm5, the login prompt: asks for the FTP user name and password when the
// settings hold none before an upload connects. It writes what the user
// confirms straight into the record it was shown for; the upload dialog
// decides what happens to the password afterwards.
#include "ui/modal_form.h"

class QLabel;
class QLineEdit;
class QPushButton;
struct CONFIG_HEADER;

// Escape does nothing here: no button is the cancel button.
class TForm5 : public FixedDialog {
  Q_OBJECT
 public:
  TForm5();

  QPushButton* Button1;
  QPushButton* Button2;
  QLineEdit* Edit1;
  QLabel* Label1;
  QLabel* Label2;
  QLineEdit* Edit2;
  CONFIG_HEADER* Settings = nullptr;  // borrowed, never freed; set by ShowLogin

  // Shows the prompt for `settings`: 1 (OK) when confirmed, 2 (cancel)
  // otherwise.
  int ShowLogin(CONFIG_HEADER* settings);
  void Button1Click();
  void Button2Click();
};

extern TForm5* Form5;
