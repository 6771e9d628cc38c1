#pragma once
// TForm4, the upload dialog. In the upload-only mode it is the application's
// main window and the program ends when it closes. The upload run itself
// comes with the FTP client; for now the dialog shows its controls and
// borrows the settings record and the list it is pointed at.
#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class CONFIG_LIST;
struct CONFIG_HEADER;

class TForm4 : public QDialog {
  Q_OBJECT
 public:
  TForm4();

  QProgressBar* ProgressBar1;
  QPushButton* Button1;
  QLabel* Label1;
  QLabel* Label2;
  QPushButton* Button2;
  CONFIG_HEADER* Settings = nullptr;  // borrowed, never freed
  CONFIG_LIST* List = nullptr;        // borrowed, never freed

  void Button2Click();
  // Every way the window closes (the run's end, Button2, the close box)
  // passes through here.
  void done(int result) override;
};

extern TForm4* Form4;
