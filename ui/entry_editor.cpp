#include "ui/entry_editor.h"

TForm3* Form3 = nullptr;

TForm3::TForm3() {
  Form3 = this;
  setWindowTitle(QStringLiteral("Bearbeiten"));
}
