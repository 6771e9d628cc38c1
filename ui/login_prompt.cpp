/*
 * Asks for user name and password and returns them through the caller's settings record. ShowLogin
 * keeps the pointer, fills both fields from the record and runs the dialog. OK writes the fields
 * back before it ends the dialog; cancel leaves the record as it was. The record must therefore
 * stay alive until ShowLogin returns.
 */
#include "ui/login_prompt.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "model/config_header.h"
#include "model/text_field.h"
#include "ui/accessible_names.h"
#include "ui/field_edit.h"
#include "ui/form_layout.h"
#include "ui/modal_result.h"

TForm5* Form5 = nullptr;

TForm5::TForm5() {
  Form5 = this;
  setWindowTitle(QStringLiteral("Zugangsdaten"));
  MakeFixedDialog(this, 323, 125);
  Button1 = new QPushButton(QStringLiteral("&OK"), this);
  Button1->setGeometry(72, 88, 75, 25);
  Button1->setToolTip(QStringLiteral("Eingabe bestätigen"));
  Button1->setDefault(true);
  Button2 = new QPushButton(QStringLiteral("&Abbrechen"), this);
  Button2->setGeometry(176, 88, 75, 25);
  Button2->setToolTip(QStringLiteral("Upload abbrechen"));
  Edit1 = NewSettingsFieldEdit(this, QStringLiteral("Benutzername"), {96, 8, 209, 21});
  Label1 = new QLabel(QStringLiteral("Benutzername:"), this);
  Label1->setGeometry(16, 10, 71, 13);
  Label2 = new QLabel(QStringLiteral("Passwort:"), this);
  Label2->setGeometry(40, 44, 46, 13);
  Edit2 = NewSettingsFieldEdit(this, QStringLiteral("Passwort"), {96, 40, 209, 21});
  ShowAsPassword(Edit2);
  Label1->setBuddy(Edit1);
  Label2->setBuddy(Edit2);
  ChainTabOrder({Button1, Button2, Edit1, Edit2});
  connect(Button1, &QPushButton::clicked, this, &TForm5::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm5::Button2Click);
  NameControlsForAssistiveTools(this);
  FitToFont(this);
}

int TForm5::ShowLogin(CONFIG_HEADER* settings) {
  Settings = settings;
  Edit1->setText(QString::fromStdString(FieldText(Settings->user)));
  Edit2->setText(QString::fromStdString(FieldText(Settings->password)));
  // Typing starts in the password field, not at Button1, which comes first in the tab order.
  Edit2->setFocus();
  // Other results of exec, such as 0 for a rejected dialog, are reported as cancel.
  return exec() == mrOk ? mrOk : mrCancel;
}

void TForm5::Button1Click() {
  // Empty fields are written too, so mrOk does not promise a password.
  SetFieldText(Settings->user, Edit1->text().toStdString());
  SetFieldText(Settings->password, Edit2->text().toStdString());
  done(mrOk);
}

void TForm5::Button2Click() { done(mrCancel); }
