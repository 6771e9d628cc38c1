#include "ui/login_prompt.h"

TForm5* Form5 = nullptr;

TForm5::TForm5() {
  Form5 = this;
  setWindowTitle(QStringLiteral("Zugangsdaten"));
}
