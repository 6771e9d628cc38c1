#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "model/config_file.h"
#include "model/interactive_config.h"
#include "model/text_field.h"
#include "ui/accessible_names.h"
#include "ui/application.h"
#include "ui/connect_panel.h"
#include "ui/entry_editor.h"
#include "ui/images.h"
#include "ui/info_dialog.h"
#include "ui/message_box.h"
#include "ui/modal_result.h"
#include "ui/settings_dialog.h"
#include "ui/upload_dialog.h"

TForm2* Form2 = nullptr;

namespace {

// Keeps the list and its commands out of reach while an upload runs. The
// upload dialog connects and logs in before its window shows, in a wait that
// keeps the event loop going; without this a click could rebuild the list
// under the upload, start a second one or end the program. The window itself
// stays enabled: its connect panel shows the progress and takes the cancel.
class InputBlock {
 public:
  InputBlock(TForm2* window, bool& flag) : window_(window), flag_(flag) { Set(false); }
  ~InputBlock() {
    Set(true);
    // The focus was on the connect panel's button, which has gone.
    window_->ListView1->setFocus();
  }
  InputBlock(const InputBlock&) = delete;
  InputBlock& operator=(const InputBlock&) = delete;

 private:
  void Set(bool enabled) {
    flag_ = !enabled;
    for (QWidget* part : {static_cast<QWidget*>(window_->MainMenu1), static_cast<QWidget*>(window_->ToolBar1),
                          static_cast<QWidget*>(window_->ListView1)})
      part->setEnabled(enabled);
    for (QAction* action : window_->ActionList1) action->setEnabled(enabled);
  }

  TForm2* window_;
  bool& flag_;
};

// A command that reaches the window while one of its dialogs is open (an
// assistive tool can trigger it) would stack a second dialog on the first.
bool ModalDialogOpen() { return QApplication::activeModalWidget() != nullptr; }

}  // namespace

TForm2::TForm2() {
  Form2 = this;
  setWindowTitle(QStringLiteral("FTP-Selvaron"));
  resize(564, 289);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  ImageList1 = ToolBarImages();
  CreateActions();
  CreateToolBar();
  CreateMenu();
  CreateListView();
  // Its only entry would be the tool bar's own name, which can do nothing.
  setContextMenuPolicy(Qt::NoContextMenu);
  NameControlsForAssistiveTools(this);
  LoadConfig();
}

TForm2::~TForm2() {
  if (Form2 == this) Form2 = nullptr;
}

QAction* TForm2::NewAction(const QString& caption, const QString& hint, void (TForm2::*handler)()) {
  auto* action = new QAction(caption, this);
  action->setToolTip(hint);
  action->setStatusTip(hint);
  connect(action, &QAction::triggered, this, handler);
  ActionList1.push_back(action);
  return action;
}

void TForm2::CreateActions() {
  ActionBeenden = NewAction(QStringLiteral("ActionBeenden"), QStringLiteral("Ende"), &TForm2::ActionBeendenExecute);
  ActionUploaden =
      NewAction(QStringLiteral("ActionUploaden"), QStringLiteral("Upload starten"), &TForm2::ActionUploadenExecute);
  ActionUploaden->setShortcut(Qt::Key_F6);
  ActionUploaden->setShortcutContext(Qt::WindowShortcut);
  addAction(ActionUploaden);  // F6 from anywhere in the window
  ActionEintragNeu =
      NewAction(QStringLiteral("EintragNeu"), QStringLiteral("Eintrag neu"), &TForm2::ActionEintragNeuExecute);
  ActionEintragBearbeiten = NewAction(QStringLiteral("ActionEintragBearbeiten"), QStringLiteral("Eintrag bearbeiten"),
                                      &TForm2::ActionEintragBearbeitenExecute);
  ActionEintragEntfernen = NewAction(QStringLiteral("Entfernen"), QStringLiteral("Eintrag entfernen"),
                                     &TForm2::ActionEintragEntfernenExecute);
  ActionEintragEntfernen->setIcon(ImageList1[int(ToolImage::Remove)]);
  ActionEinstellungen = NewAction(QStringLiteral("ActionEinstellungen"), QStringLiteral("Einstellungen"),
                                  &TForm2::ActionEinstellungenExecute);
  ActionInfo = NewAction(QStringLiteral("ActionInfo"), QStringLiteral("Info"), &TForm2::ActionInfoExecute);
  // The keys a list is edited with elsewhere too.
  GiveWindowKeys(ActionEintragNeu, {QKeySequence(Qt::Key_Insert)});
  GiveWindowKeys(ActionEintragBearbeiten, {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  GiveWindowKeys(ActionEintragEntfernen, {QKeySequence(Qt::Key_Delete)});
}

// Keys that run `command` wherever the focus is in the window. Disabling the
// command, as an upload does, frees them for the focused control.
void TForm2::GiveWindowKeys(QAction* command, const QList<QKeySequence>& keys) {
  command->setShortcuts(keys);
  command->setShortcutContext(Qt::WindowShortcut);
  addAction(command);
}

// Picture-only buttons that run their command and show its hint.
QToolButton* TForm2::NewToolButton(int image, QAction* command) {
  auto* button = new QToolButton(ToolBar1);
  button->setIcon(ImageList1[image]);
  button->setToolTip(command->toolTip());
  button->setAutoRaise(true);
  connect(button, &QToolButton::clicked, command, &QAction::trigger);
  ToolBar1->addWidget(button);
  return button;
}

void TForm2::CreateToolBar() {
  ToolBar1 = addToolBar(QStringLiteral("ToolBar1"));
  ToolBar1->setMovable(false);
  ToolBar1->setFloatable(false);
  ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
  ToolBar1->toggleViewAction()->setEnabled(false);
  // "Ende" ends the program, as the menu entry of that name does.
  ToolButton1 = NewToolButton(int(ToolImage::End), ActionBeenden);
  ToolBar1->addSeparator();
  ToolButton2 = NewToolButton(int(ToolImage::New), ActionEintragNeu);
  ToolButton3 = NewToolButton(int(ToolImage::Edit), ActionEintragBearbeiten);
  ToolButton4 = NewToolButton(int(ToolImage::Remove), ActionEintragEntfernen);
  ToolBar1->addSeparator();
  ToolButton7 = NewToolButton(int(ToolImage::Upload), ActionUploaden);
  ToolBar1->addSeparator();
  ToolButton8 = NewToolButton(int(ToolImage::Settings), ActionEinstellungen);
  ToolButton9 = NewToolButton(int(ToolImage::Info), ActionInfo);
  // The button that shows the buttons a narrow window has no room for.
  if (auto* more = ToolBar1->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
    more->setAccessibleName(QStringLiteral("Weitere Schaltflächen"));
}

void TForm2::CreateMenu() {
  MainMenu1 = menuBar();
  // Entries carry captions of their own and run the command; only
  // "Entfernen" shows the command's caption.
  auto entry = [](QWidget* menu, const QString& caption, QAction* command) {
    auto* item = new QAction(caption, menu);
    QObject::connect(item, &QAction::triggered, command, &QAction::trigger);
    menu->addAction(item);
    return item;
  };
  entry(MainMenu1, QStringLiteral("Ende"), ActionBeenden);
  QMenu* entries = MainMenu1->addMenu(QStringLiteral("Eintrag"));
  ShowKeysOf(ActionEintragNeu, entry(entries, QStringLiteral("Neu"), ActionEintragNeu));
  ShowKeysOf(ActionEintragBearbeiten, entry(entries, QStringLiteral("Bearbeiten"), ActionEintragBearbeiten));
  // Its own command: the menu shows the command's key beside it.
  entries->addAction(ActionEintragEntfernen);
  entry(MainMenu1, QStringLiteral("Uploaden F6"), ActionUploaden);
  entry(MainMenu1, QStringLiteral("Einstellungen"), ActionEinstellungen);
  entry(MainMenu1, QStringLiteral("Info"), ActionInfo);
}

// The menu names the command's keys beside the entry. The entry's own copy
// of them counts only while its menu is open, so it never competes with the
// command's in the window.
void TForm2::ShowKeysOf(QAction* command, QAction* entry) {
  entry->setShortcuts(command->shortcuts());
  entry->setShortcutContext(Qt::WidgetShortcut);
}

void TForm2::CreateListView() {
  ListView1 = new QTreeWidget(this);
  ListView1->setColumnCount(2);
  ListView1->setHeaderLabels({QStringLiteral("Lokaler Dateiname"), QStringLiteral("Server-Verzeichnis")});
  ListView1->setColumnWidth(0, 300);
  ListView1->setColumnWidth(1, 250);
  ListView1->setRootIsDecorated(false);
  ListView1->setItemsExpandable(false);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setExpandsOnDoubleClick(false);
  ListView1->header()->setSectionsClickable(false);
  ListView1->header()->setSectionsMovable(false);
  ListView1->setToolTip(QStringLiteral("Upload-Liste"));
  // A long path keeps its file name in view.
  ListView1->setTextElideMode(Qt::ElideMiddle);
  QPalette palette = ListView1->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::ToolTipBase));
  palette.setColor(QPalette::Text, palette.color(QPalette::ToolTipText));
  // The selection stays as visible when the list loses the focus.
  for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
    palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
  ListView1->setPalette(palette);
  // The first column takes what the second leaves of the window's width, so
  // the rows never need a horizontal scroll bar; long paths are shortened in
  // the middle instead.
  ListView1->header()->setStretchLastSection(false);
  ListView1->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  ListView1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* centre = new QWidget(this);
  auto* layout = new QVBoxLayout(centre);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ListView1, 1);
  ConnectPanel1 = new ConnectPanel(centre);
  layout->addWidget(ConnectPanel1);
  setCentralWidget(centre);
  connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            for (const QModelIndex& index : deselected.indexes())
              if (index.column() == 0) ListView1SelectItem(ListView1->itemFromIndex(index), false);
            for (const QModelIndex& index : selected.indexes())
              if (index.column() == 0) ListView1SelectItem(ListView1->itemFromIndex(index), true);
          });
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this, &TForm2::ActionEintragBearbeitenExecute);
}

void TForm2::CentreOnScreen() {
  const QRect screen_area = screen()->availableGeometry();
  move(screen_area.center() - QPoint(width() / 2, height() / 2));
}

void TForm2::LoadConfig() { config_origin_ = LoadInteractiveConfig(InteractiveConfigPath(), Settings, List); }

void TForm2::UpdateCaption() {
  setWindowTitle(QStringLiteral("Ftp-Selvaron %1").arg(QString::fromStdString(FieldText(Settings.server))));
}

QTreeWidgetItem* TForm2::AppendRow(const QString& local_file, const QString& server_dir, bool marked) {
  auto* row = new QTreeWidgetItem(ListView1);
  row->setFlags((row->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
  row->setCheckState(0, marked ? Qt::Checked : Qt::Unchecked);
  row->setText(0, local_file);
  row->setText(1, server_dir);
  return row;
}

void TForm2::FormShow() {
  UpdateCaption();
  for (const CONFIG_DATA& entry : List)
    AppendRow(QString::fromStdString(FieldText(entry.local_file)), QString::fromStdString(FieldText(entry.server_dir)),
              entry.marked != 0);
}

void TForm2::ListView1SelectItem(QTreeWidgetItem*, bool Selected) {
  ToolButton3->setEnabled(Selected);
  ToolButton4->setEnabled(Selected);
}

QTreeWidgetItem* TForm2::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
  return selected.isEmpty() ? nullptr : selected.first();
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

void TForm2::FormCloseQuery(bool& CanClose) { CanClose = true; }

void TForm2::FormClose() {
  RebuildList();
  if (!SaveInteractiveConfig(InteractiveConfigPath(), config_origin_, Settings, List))
    MessageBoxes::Show(QStringLiteral("Fehler beim Schreiben der Config-Datei"), QStringLiteral("Fehler"));
}

void TForm2::ActionBeendenExecute() {
  if (ModalDialogOpen()) return;
  close();
}

void TForm2::ActionEintragNeuExecute() {
  if (ModalDialogOpen()) return;
  QTreeWidgetItem* row = AppendRow(QString(), QString(), true);
  ListView1->setCurrentItem(row);
  ListView1->scrollToItem(row);
  Form3->Edit2->setText(QString());
  // Edit1 keeps the server directory last used in the editor. Only a
  // confirmed editor has filled the row; anything else would leave it empty.
  if (Form3->exec() != mrOk) delete row;
}

void TForm2::ActionEintragBearbeitenExecute() {
  if (ModalDialogOpen()) return;
  QTreeWidgetItem* row = SelectedRow();
  if (!row) return;
  Form3->Edit1->setText(row->text(1));
  Form3->Edit2->setText(row->text(0));
  Form3->exec();
}

void TForm2::ActionEintragEntfernenExecute() {
  if (ModalDialogOpen()) return;
  QTreeWidgetItem* row = SelectedRow();
  if (!row) return;
  delete row;
  // The selection does not pass to a neighbour: the next remove needs a choice.
  ListView1->clearSelection();
}

void TForm2::ActionUploadenExecute() {
  if (uploading_ || ModalDialogOpen()) return;
  const int ticked = RebuildList();
  Form4->Settings = &Settings;
  Form4->List = &List;
  if (ticked == 0) {
    MessageBoxes::Show(QStringLiteral("Keine Datei zum Uploaden ausgewählt"), QStringLiteral("Meldung"));
    return;
  }
  RunUpload();
}

void TForm2::RunUpload() {
  connect(Form4, &TForm4::ConnectStarted, ConnectPanel1, &ConnectPanel::Start, Qt::UniqueConnection);
  connect(Form4, &TForm4::ConnectStepChanged, ConnectPanel1, &ConnectPanel::ShowStep, Qt::UniqueConnection);
  connect(Form4, &TForm4::ConnectEnded, ConnectPanel1, &ConnectPanel::Finish, Qt::UniqueConnection);
  connect(ConnectPanel1, &ConnectPanel::Cancelled, Form4, &TForm4::Button2Click, Qt::UniqueConnection);
  {
    InputBlock block(this, uploading_);
    Form4->ShowModal();
  }
  // A close asked for during the upload ended it; now the window can go.
  if (close_after_upload_) close();
}

void TForm2::ActionEinstellungenExecute() {
  if (ModalDialogOpen()) return;
  SelvaronEinstellungenDlg->exec();
  UpdateCaption();
}

void TForm2::ActionInfoExecute() {
  if (ModalDialogOpen()) return;
  SelvaronInfoDlg->exec();
}

void TForm2::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_ || event->spontaneous()) return;
  shown_ = true;
  CentreOnScreen();
  FormShow();
}

void TForm2::closeEvent(QCloseEvent* event) {
  if (uploading_) {
    // Closing while the upload connects ends the upload first; the window
    // closes once the upload dialog has returned.
    close_after_upload_ = true;
    Form4->Button2Click();
    event->ignore();
    return;
  }
  bool can_close = true;
  FormCloseQuery(can_close);
  if (!can_close) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
  if (Application) Application->FormClosed(this);
}
