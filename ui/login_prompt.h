#pragma once
// TForm5, the login prompt that asks for a missing user name or password
// before an upload connects. For now it is the bare dialog both run modes
// create.
#include <QDialog>

struct CONFIG_HEADER;

class TForm5 : public QDialog {
  Q_OBJECT
 public:
  TForm5();
  CONFIG_HEADER* Settings = nullptr;  // borrowed, never freed
};

extern TForm5* Form5;
