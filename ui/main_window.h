#pragma once
// TForm2, the main window of the interactive mode: the upload list with its
// check marks and the seven commands (end, new, edit, remove, upload,
// settings, info); Insert, Enter and Delete run new, edit and remove, F6
// uploads. It owns the settings record and the list for the whole
// run, reads them from the configuration file when it is created and writes
// them back when it closes; a file it could not read is first kept as
// trelmo.cfg.bak (see model/interactive_config.h). While it is open its rows,
// not List, are the current state; List is rebuilt from them before an
// upload and at the close.
#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QMainWindow>
#include <vector>

#include "model/config_data.h"
#include "model/config_header.h"
#include "model/interactive_config.h"

class ConnectPanel;
class QAction;
class QMenuBar;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class TForm2 : public QMainWindow {
  Q_OBJECT
 public:
  TForm2();
  ~TForm2() override;

  QToolBar* ToolBar1;
  QToolButton* ToolButton1;
  QToolButton* ToolButton2;
  QToolButton* ToolButton3;
  QToolButton* ToolButton4;
  QToolButton* ToolButton7;
  QToolButton* ToolButton8;
  QToolButton* ToolButton9;
  QTreeWidget* ListView1;
  // Below the list, shown while an upload connects.
  ConnectPanel* ConnectPanel1;
  QMenuBar* MainMenu1;
  std::vector<QIcon> ImageList1;

  QAction* ActionBeenden;
  QAction* ActionUploaden;
  QAction* ActionEintragNeu;
  QAction* ActionEintragBearbeiten;
  QAction* ActionEintragEntfernen;
  QAction* ActionEinstellungen;
  QAction* ActionInfo;
  std::vector<QAction*> ActionList1;

  CONFIG_HEADER Settings{};
  CONFIG_LIST List;

  void LoadConfig();
  void FormShow();
  void FormCloseQuery(bool& CanClose);
  void FormClose();
  void ListView1SelectItem(QTreeWidgetItem* Item, bool Selected);
  // Makes List and Settings.count match the rows; returns the ticked rows.
  int RebuildList();

  void ActionBeendenExecute();
  void ActionUploadenExecute();
  void ActionEintragNeuExecute();
  void ActionEintragBearbeitenExecute();
  void ActionEintragEntfernenExecute();
  void ActionEinstellungenExecute();
  void ActionInfoExecute();

  // The row the commands act on; null when none is selected.
  QTreeWidgetItem* SelectedRow() const;
  // True from the start of an upload until its dialog has closed.
  bool Uploading() const { return uploading_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateActions();
  void CreateToolBar();
  void CreateMenu();
  void CreateListView();
  QAction* NewAction(const QString& caption, const QString& hint, void (TForm2::*handler)());
  void GiveWindowKeys(QAction* command, const QList<QKeySequence>& keys);
  static void ShowKeysOf(QAction* command, QAction* entry);
  QToolButton* NewToolButton(int image, QAction* command);
  QTreeWidgetItem* AppendRow(const QString& local_file, const QString& server_dir, bool marked);
  void RunUpload();
  void CentreOnScreen();
  void UpdateCaption();

  ConfigOrigin config_origin_ = ConfigOrigin::NoFile;
  bool shown_ = false;
  bool uploading_ = false;
  bool close_after_upload_ = false;
};

extern TForm2* Form2;
