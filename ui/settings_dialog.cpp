#include "ui/settings_dialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextEdit>

#include "model/config_header.h"
#include "model/server_address.h"
#include "model/text_field.h"
#include "platform/credential_store.h"
#include "ui/accessible_names.h"
#include "ui/connect_texts.h"
#include "ui/field_edit.h"
#include "ui/form_layout.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/modal_result.h"

TSelvaronEinstellungenDlg* SelvaronEinstellungenDlg = nullptr;

namespace {

// Lines one and three end with a blank, and the fifth is a single blank.
const QStringList kPasswordNote = {
    QStringLiteral("Ein hier festgelegtes Passwort wird gespeichert und jeder "),
    QStringLiteral("Verbindungsaufbau erfolgt dann ohne weitere Abfrage."),
    QStringLiteral("Bei leerem Feld wird während des Verbindungsaufbaus eine "),
    QStringLiteral("Eingabe des Passwortes verlangt, das dann nicht gespeichert wird."),
    QStringLiteral(" "),
};

QTextEdit* NewPasswordNote(QWidget* parent) {
  auto* memo = new QTextEdit(parent);
  memo->setGeometry(13, 185, 331, 65);
  memo->setToolTip(QStringLiteral("Hinweis Passwortspeicherung"));
  memo->setAcceptRichText(false);
  memo->setTabChangesFocus(true);
  // The note shows whole, unwrapped and without scroll bars; the window
  // makes room for it at the desktop's font.
  memo->setLineWrapMode(QTextEdit::NoWrap);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setPlainText(kPasswordNote.join(u'\n'));
  QTextCursor cursor(memo->document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignHCenter);
  cursor.mergeBlockFormat(centred);
  // Dark text on silver in every desktop theme, light or dark.
  QPalette palette = memo->palette();
  palette.setColor(QPalette::Base, QColor(0xC0, 0xC0, 0xC0));
  palette.setColor(QPalette::Text, Qt::black);
  memo->setPalette(palette);
  return memo;
}

QLabel* NewStaticText(QWidget* parent, const QString& caption, QRect rect) {
  auto* label = new QLabel(caption, parent);
  label->setGeometry(rect);
  return label;
}

QPushButton* NewButton(QWidget* parent, const QString& caption, QRect rect) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(rect);
  return button;
}

}  // namespace

TSelvaronEinstellungenDlg::TSelvaronEinstellungenDlg() {
  SelvaronEinstellungenDlg = this;
  setWindowTitle(QStringLiteral("Einstellungen"));
  MakeFixedDialog(this, 357, 304);
  GroupBox2 = new QGroupBox(QStringLiteral("Servername z.B. ftpes://ftp.example.com"), this);
  GroupBox2->setGeometry(5, 3, 350, 73);
  Edit3 = NewSettingsFieldEdit(GroupBox2, QStringLiteral("Servername"), {24, 32, 313, 21});
  GroupBox1 = new QGroupBox(QStringLiteral("Zugangsdaten "), this);
  GroupBox1->setGeometry(4, 82, 350, 178);
  StaticText1 = NewStaticText(GroupBox1, QStringLiteral("Benutzername"), {8, 36, 72, 17});
  StaticText2 = NewStaticText(GroupBox1, QStringLiteral("Passwort"), {32, 72, 47, 17});
  Edit1 = NewSettingsFieldEdit(GroupBox1, QStringLiteral("Benutzername"), {81, 32, 257, 21});
  Edit2 = NewSettingsFieldEdit(GroupBox1, QStringLiteral("Passwort"), {81, 68, 257, 21});
  ShowAsPassword(Edit2);
  // Created after its group box, so it lies on top of the frame.
  Memo1 = NewPasswordNote(this);
  Button1 = NewButton(this, QStringLiteral("O&K"), {97, 272, 75, 25});
  Button1->setDefault(true);
  Button2 = NewButton(this, QStringLiteral("Abbrechen"), {185, 272, 75, 25});
  ChainTabOrder({Memo1, Edit3, Edit1, Edit2, Button1, Button2});
  connect(Button1, &QPushButton::clicked, this, &TSelvaronEinstellungenDlg::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TSelvaronEinstellungenDlg::reject);
  KeepHintsForAssistiveToolsOnly(this);
  FitToFont(this);
  if (Form2) Settings = &Form2->Settings;
}

void TSelvaronEinstellungenDlg::showEvent(QShowEvent* event) {
  ModalForm::showEvent(event);
  if (event->spontaneous()) return;
  FormShow();
  Memo1->setFocus();
}

// Every showing starts from the record: edits of a cancelled showing are gone.
void TSelvaronEinstellungenDlg::FormShow() {
  if (!Settings) return;
  Edit1->setText(QString::fromStdString(FieldText(Settings->user)));
  Edit2->setText(QString::fromStdString(FieldText(Settings->password)));
  Edit3->setText(QString::fromStdString(FieldText(Settings->server)));
}

void TSelvaronEinstellungenDlg::Button1Click() {
  // A port that is no number would only fail at the next upload, as a
  // server name nobody knows; the dialog stays open to correct it.
  const std::string server = Edit3->text().toStdString();
  if (ParseServerAddress(server).invalid_port) {
    MessageBoxes::Show(InvalidPortText(server), QStringLiteral("Fehler"));
    Edit3->setFocus();
    return;
  }
  if (Settings) {
    SetFieldText(Settings->server, Edit3->text().toStdString());
    SetFieldText(Settings->user, Edit1->text().toStdString());
    SetFieldText(Settings->password, Edit2->text().toStdString());
    Settings->password_saved = Edit2->text().isEmpty() ? 0 : 1;
  }
  if (!Edit2->text().isEmpty()) WarnOnceWithoutKeyring();
  done(mrOk);
}

// The dialog promises that a password set here is kept; without a keyring
// to keep it in, it is asked for at each upload instead, and the user hears
// that here rather than at the next start. Once a run is enough: the
// keyring rarely comes and goes while the program runs.
void TSelvaronEinstellungenDlg::WarnOnceWithoutKeyring() {
  if (keyring_warned_ || GetCredentialStore().Reachable()) return;
  keyring_warned_ = true;
  MessageBoxes::Show(
      QStringLiteral("Kein Schlüsselbund erreichbar: das Passwort wird nicht gespeichert und beim Upload erfragt."),
      QStringLiteral("Meldung"));
}
