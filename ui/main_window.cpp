#include "ui/main_window.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QTreeWidget>

#include "model/config_file.h"
#include "model/text_field.h"
#include "ui/application.h"
#include "ui/message_box.h"

TForm2* Form2 = nullptr;

TForm2::TForm2() {
  Form2 = this;
  setWindowTitle(QStringLiteral("FTP-Selvaron"));
  resize(564, 289);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  ListView1 = new QTreeWidget(this);
  ListView1->setColumnCount(2);
  ListView1->setHeaderLabels({QStringLiteral("Lokaler Dateiname"), QStringLiteral("Server-Verzeichnis")});
  ListView1->setColumnWidth(0, 300);
  ListView1->setColumnWidth(1, 250);
  ListView1->setRootIsDecorated(false);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->header()->setSectionsClickable(false);
  ListView1->setToolTip(QStringLiteral("Upload-Liste"));
  setCentralWidget(ListView1);
  LoadConfig();
}

void TForm2::LoadConfig() {
  if (!ReadConfigFile(InteractiveConfigPath(), Settings, List)) ApplyConfigDefaults(Settings);
}

void TForm2::UpdateCaption() {
  setWindowTitle(QStringLiteral("Ftp-Selvaron %1").arg(QString::fromStdString(FieldText(Settings.server))));
}

void TForm2::FormShow() {
  UpdateCaption();
  for (const CONFIG_DATA& entry : List) {
    auto* row = new QTreeWidgetItem(ListView1);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(0, entry.marked ? Qt::Checked : Qt::Unchecked);
    row->setText(0, QString::fromStdString(FieldText(entry.local_file)));
    row->setText(1, QString::fromStdString(FieldText(entry.server_dir)));
  }
}

int TForm2::RebuildList() {
  List.Clear();
  int ticked = 0;
  CONFIG_DATA scratch{};
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = ListView1->topLevelItem(i);
    const bool marked = row->checkState(0) == Qt::Checked;
    scratch.marked = marked ? 1 : 0;
    SetFieldText(scratch.local_file, row->text(0).toStdString());
    SetFieldText(scratch.server_dir, row->text(1).toStdString());
    List.Append(scratch);
    ticked += marked;
  }
  Settings.count = static_cast<uint32_t>(ListView1->topLevelItemCount());
  return ticked;
}

void TForm2::FormClose() {
  RebuildList();
  if (!WriteConfigFile(InteractiveConfigPath(), Settings, List))
    MessageBoxes::Show(QStringLiteral("Fehler beim Schreiben der Config-Datei"), QStringLiteral("Fehler"));
}

void TForm2::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_ || event->spontaneous()) return;
  shown_ = true;
  FormShow();
}

void TForm2::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
  if (Application) Application->FormClosed(this);
}
