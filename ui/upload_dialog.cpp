#include "ui/upload_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "ui/application.h"

TForm4* Form4 = nullptr;

TForm4::TForm4() {
  Form4 = this;
  setWindowTitle(QStringLiteral("Upload"));
  setFixedSize(342, 128);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setGeometry(10, 16, 321, 17);
  ProgressBar1->setToolTip(QStringLiteral("Fortschrittsanzeige"));
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFocusPolicy(Qt::NoFocus);
  Button1 = new QPushButton(QStringLiteral("Upload &starten"), this);
  Button1->setGeometry(12, 88, 120, 25);
  Button1->setToolTip(QStringLiteral("Upload starten"));
  Button1->setDefault(true);
  Label1 = new QLabel(this);
  Label1->setGeometry(8, 48, 273, 17);
  Label2 = new QLabel(this);
  Label2->setGeometry(296, 48, 32, 17);
  Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Button2 = new QPushButton(QStringLiteral("&Abbrechen"), this);
  Button2->setGeometry(208, 88, 120, 25);
  Button2->setToolTip(QStringLiteral("Upload abbrechen"));
  connect(Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
  ProgressBar1->setValue(0);
}

void TForm4::Button2Click() { done(QDialog::Rejected); }

void TForm4::done(int result) {
  QDialog::done(result);
  if (Application) Application->FormClosed(this);
}
