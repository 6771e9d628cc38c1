#pragma once
// TForm3, the entry editor: edits one row of the upload list. For now it is
// the bare dialog the main window creates; its fields come with the editing
// commands.
#include <QDialog>

class TForm3 : public QDialog {
  Q_OBJECT
 public:
  TForm3();
};

extern TForm3* Form3;
