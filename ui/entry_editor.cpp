#include "ui/entry_editor.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "platform/file_stream.h"
#include "ui/accessible_names.h"
#include "ui/form_layout.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/modal_result.h"

TForm3* Form3 = nullptr;

namespace {

const QString kErrorCaption = QStringLiteral("Fehler");

// "Alle Dateien" asks for every file; "*.*" would match only names with a dot.
const QStringList kFileFilters = {
    QStringLiteral("Html-Dateien (*.html)"),
    QStringLiteral("Htm-Dateien(*.htm)"),
    QStringLiteral("Alle Dateien (*)"),
};

QPushButton* NewButton(QWidget* parent, const QString& caption, const QString& hint, QRect rect) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(rect);
  button->setToolTip(hint);
  return button;
}

QLineEdit* NewEdit(QWidget* parent, const QString& hint) {
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(8, 18, 369, 21);
  edit->setToolTip(hint);
  return edit;
}

QFileDialog* NewFileBrowser(QWidget* parent) {
  auto* browser = new QFileDialog(parent, QStringLiteral("Datei auswählen"));
  browser->setFileMode(QFileDialog::ExistingFile);
  browser->setAcceptMode(QFileDialog::AcceptOpen);
  browser->setNameFilters(kFileFilters);
  browser->setOption(QFileDialog::ReadOnly, false);
  return browser;
}

// The test the upload itself will make: the file exists, is a file, and no
// other opener holds it.
bool CanOpenExclusively(const QString& path) {
  return FileStream::Open(path.toStdString(), FileAccess::Read, kShareExclusive) != nullptr;
}

}  // namespace

QString TrimBlanksAndControls(const QString& text) {
  qsizetype first = 0;
  qsizetype last = text.size();
  while (first < last && text[first].unicode() <= u' ') ++first;
  while (last > first && text[last - 1].unicode() <= u' ') --last;
  return text.mid(first, last - first);
}

TForm3::TForm3() {
  Form3 = this;
  setWindowTitle(QStringLiteral("Bearbeiten"));
  // A title bar without any button: the entry ends through its own buttons.
  MakeFixedDialog(this, 392, 196, CloseBox::Left);
  Button1 = NewButton(this, QStringLiteral("Ü&bernehmen"), QStringLiteral("Datei in Upload-Liste übernehmen"),
                      {99, 160, 90, 25});
  Button1->setDefault(true);
  Button2 = NewButton(this, QStringLiteral("&Abbrechen"), QStringLiteral("Dialog abbrechen"), {219, 160, 90, 25});
  OpenDialog1 = NewFileBrowser(this);
  GroupBox1 = new QGroupBox(QStringLiteral("Dateiname"), this);
  GroupBox1->setGeometry(3, 8, 385, 81);
  GroupBox2 = new QGroupBox(QStringLiteral("Server-Verzeichnis"), this);
  GroupBox2->setGeometry(3, 96, 385, 57);
  Edit2 = NewEdit(GroupBox1, QStringLiteral("Dateiname"));
  // The hint's spelling is the one the window has always shown.
  Edit1 = NewEdit(GroupBox2, QStringLiteral("Server-Verzeichneis"));
  // Created after its group box, so it lies on top of the frame.
  Button3 = NewButton(this, QStringLiteral("&Durchsuchen"), QStringLiteral("System nach Upload-Dateien durchsuchen"),
                      {298, 52, 83, 25});
  ChainTabOrder({Button3, Button1, Button2, Edit2, Edit1});
  connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm3::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm3::Button3Click);
  NameControlsForAssistiveTools(this);
  FitToFont(this);
}

TForm3::~TForm3() {
  if (Form3 == this) Form3 = nullptr;
}

void TForm3::showEvent(QShowEvent* event) {
  FixedDialog::showEvent(event);
  Button3->setFocus();
}

void TForm3::Button1Click() {
  Edit1->setText(TrimBlanksAndControls(Edit1->text()));
  Edit2->setText(TrimBlanksAndControls(Edit2->text()));
  if (Edit2->text().isEmpty()) {
    MessageBoxes::Show(QStringLiteral("Datei nicht vorhanden!"), kErrorCaption);
    return;
  }
  if (!Edit1->text().startsWith(u'/')) Edit1->setText(u'/' + Edit1->text());
  if (!CanOpenExclusively(Edit2->text())) {
    MessageBoxes::Show(QStringLiteral("Ungültiger Dateiname"), kErrorCaption);
    return;
  }
  const QList<QTreeWidgetItem*> selected = Form2 ? Form2->ListView1->selectedItems() : QList<QTreeWidgetItem*>();
  if (!selected.isEmpty()) {
    selected.first()->setText(0, Edit2->text());
    selected.first()->setText(1, Edit1->text());
  }
  done(mrOk);
}

void TForm3::Button2Click() { done(mrCancel); }

void TForm3::Button3Click() {
  const QString current = Edit2->text();
  if (!current.isEmpty()) {
    const QFileInfo file(current);
    OpenDialog1->setDirectory(file.absolutePath());
    OpenDialog1->selectFile(file.fileName());
  }
  OpenDialog1->selectNameFilter(kFileFilters.first());
  const bool chose = OpenDialog1->exec() == QDialog::Accepted;
  const QStringList chosen = OpenDialog1->selectedFiles();
  // A browser that was used keeps its name completion popup on the screen
  // after it closed, where it eats the next click: the next use gets a
  // fresh one.
  delete OpenDialog1;
  OpenDialog1 = NewFileBrowser(this);
  if (chose && !chosen.isEmpty()) Edit2->setText(chosen.first());
}
