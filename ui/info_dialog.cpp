/*
 * Shows the program description in a memo above a single OK button. The constructor builds the
 * whole window once: ProgramDescription supplies the text, NewDescriptionMemo puts it into a
 * coloured memo, and the finished layout is then scaled to the desktop font. Text and layout are
 * settled at that point, so opening the dialog again needs no preparation.
 */
#include "ui/info_dialog.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include "program_version.h"
#include "ui/accessible_names.h"
#include "ui/form_layout.h"
#include "ui/modal_result.h"

TSelvaronInfoDlg* SelvaronInfoDlg = nullptr;

QString ProgramDescription() {
  // The compiler joins these pieces into one literal, so SELVARON_VERSION must itself be a string
  // literal. A piece ending in \n closes a paragraph; one that runs on ends in a blank, because
  // joining adds none. The menu captions and F6 quoted here are set in the main window, so a
  // change there has to be repeated here by hand.
  return QStringLiteral(
      "selvaron " SELVARON_VERSION " – Version Dezember 2026\n"
      "\n"
      "Selvaron ist eine Software zum Hochladen von Dateien per FTP auf einen Internet-Server.\n"
      "\n"
      "Standard-Betrieb:\n"
      "Sind die Upload-Dateien und ihre Server-Verzeichnisse einmal festgelegt, startet ein einziger "
      "Menübefehl den Upload über eine bestehende Internet-Verbindung. Dateien gleichen Namens auf dem "
      "Server werden dabei ohne Rückfrage überschrieben.\n"
      "Alle Einstellungen werden in der Konfigurationsdatei trelmo.cfg im Startverzeichnis gespeichert, "
      "ein Passwort jedoch im Schlüsselbund des Desktops.\n"
      "\n"
      "Upload-Betrieb ohne Einstellungsdialoge:\n"
      "Wird beim Start der Name einer Konfigurationsdatei an den Programmnamen angehängt, zum Beispiel "
      "in einem Desktop-Starter oder in einem Shell-Skript, erscheint nur der Upload-Dialog:\n"
      "    selvaron trelmo.cfg\n"
      "Die Konfigurationsdatei muss vorher in einem normalen Programmlauf angelegt worden sein. "
      "In dieser Betriebsart endet das Programm nach dem Upload.\n"
      "\n"
      "Bedienung:\n"
      "Eintrag – Neu: fügt der Upload-Liste eine Zeile mit lokaler Datei und Server-Verzeichnis hinzu. "
      "Eine mit \"Durchsuchen\" gewählte Datei kann in einer anderen Groß- und Kleinschreibung "
      "zurückkommen, als der Webserver sie erwartet. Den Namen nach dem Durchsuchen deshalb prüfen und "
      "bei Bedarf korrigieren.\n"
      "Eintrag – Bearbeiten: ändert die ausgewählte Zeile.\n"
      "Eintrag – Entfernen: löscht die ausgewählte Zeile ohne Rückfrage.\n"
      "Einstellungen: Servername (auch in der Form host:port, wenn der Server nicht den FTP-Port 21 "
      "verwendet), Benutzername und Passwort. Der Servername bestimmt auch die Verschlüsselung:\n"
      "    ftpes://host[:port]  verschlüsselt mit TLS (AUTH TLS auf Port 21), empfohlen\n"
      "    ftps://host[:port]   verschlüsselt mit TLS von Anfang an (Port 990)\n"
      "    host[:port] oder ftp://host[:port]  unverschlüsselt\n"
      "Mit sftp://host[:port] wird per SSH übertragen (Port 22), angemeldet wird über ssh-agent, "
      "Schlüsseldatei oder Passwort. "
      "Eine IPv6-Adresse mit Port steht in eckigen Klammern: [2001:db8::1]:2121. Verschlüsselt werden "
      "Passwort und Dateien; kennt das System das Zertifikat des Servers nicht (selbst signiert, "
      "abgelaufen, anderer Name), zeigt das Programm es mit seinem SHA-256-Fingerabdruck und fragt, ob "
      "ihm einmal oder immer vertraut werden soll. Immer vertraute Zertifikate stehen in "
      "~/.config/selvaron/known_hosts. Ein hier festgelegtes Passwort wird gespeichert, und jeder "
      "Verbindungsaufbau erfolgt dann ohne weitere Abfrage. Bei leerem Feld wird während des "
      "Verbindungsaufbaus eine Eingabe des Passwortes verlangt, das dann nicht gespeichert wird.\n"
      "Uploaden (F6): lädt alle markierten Dateien in ihre Server-Verzeichnisse hoch. Besteht noch keine "
      "Internet-Verbindung, wird sie aufgebaut; wo das System sie nicht selbst herstellt, muss sie vorher "
      "von Hand hergestellt werden.\n"
      "\n"
      "Selvaron ist Freeware.");
}

namespace {

QPlainTextEdit* NewDescriptionMemo(QWidget* parent) {
  auto* memo = new QPlainTextEdit(ProgramDescription(), parent);
  memo->setToolTip(QStringLiteral("Programmbeschreibung Selvaron.exe"));
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Otherwise the memo would take Tab as a typed character and the key could not move on to the
  // button.
  memo->setTabChangesFocus(true);
  QPalette palette = memo->palette();
  // The tooltip colours go into a copy of the palette that is set on this memo alone, so other
  // controls keep theirs.
  palette.setColor(QPalette::Base, palette.color(QPalette::ToolTipBase));
  palette.setColor(QPalette::Text, palette.color(QPalette::ToolTipText));
  memo->setPalette(palette);
  return memo;
}

}  // namespace

TSelvaronInfoDlg::TSelvaronInfoDlg() {
  // The main window's info command opens the dialog through this pointer, so an instance must
  // exist before that command runs.
  SelvaronInfoDlg = this;
  setWindowTitle(QStringLiteral("Info Selvaron "));
  MakeFixedDialog(this, 460, 297);
  Memo2 = NewDescriptionMemo(this);
  Memo2->setGeometry(0, 0, 460, 257);
  Button1 = new QPushButton(QStringLiteral("O&K"), this);
  Button1->setGeometry(194, 264, 75, 25);
  setTabOrder(Memo2, Button1);
  connect(Button1, &QPushButton::clicked, this, [this] { done(mrOk); });
  KeepHintsForAssistiveToolsOnly(this);
  // Only the button's caption decides the scale: TextRoom asks no room for a QPlainTextEdit, whose
  // text scrolls. If the caption needs 30 pixels of height and has 25, everything grows by 1.2
  // downwards and the window goes from 297 to 357.
  FitToFont(this);
}
