#pragma once
// TForm2, the main window of the interactive mode: the upload list with its
// check marks. It owns the settings record and the list for the whole run,
// reads them from the configuration file when it is created and writes them
// back when it closes.
#include <QMainWindow>

#include "model/config_data.h"
#include "model/config_header.h"

class QTreeWidget;

class TForm2 : public QMainWindow {
  Q_OBJECT
 public:
  TForm2();

  QTreeWidget* ListView1;
  CONFIG_HEADER Settings{};
  CONFIG_LIST List;

  void LoadConfig();
  void FormShow();
  void FormClose();
  // Makes List and Settings.count match the rows; returns the ticked rows.
  int RebuildList();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void UpdateCaption();
  bool shown_ = false;
};

extern TForm2* Form2;
