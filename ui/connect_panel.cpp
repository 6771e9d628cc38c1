/*
 * Shows the progress of a connect and reports the wish to give it up; cancelling only emits a
 * signal, and the strip stays until its owner calls Finish.
 */
#include "ui/connect_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

ConnectPanel::ConnectPanel(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::StyledPanel);
  ServerLabel = new QLabel(this);
  StepLabel = new QLabel(this);
  // Names and replies are shown as written, never as markup.
  ServerLabel->setTextFormat(Qt::PlainText);
  StepLabel->setTextFormat(Qt::PlainText);
  CancelButton = new QPushButton(QStringLiteral("Abbrechen"), this);
  CancelButton->setToolTip(QStringLiteral("Verbindungsaufbau abbrechen"));
  auto* texts = new QVBoxLayout;
  texts->addWidget(ServerLabel);
  texts->addWidget(StepLabel);
  auto* row = new QHBoxLayout(this);
  row->addLayout(texts, 1);
  row->addWidget(CancelButton, 0, Qt::AlignVCenter);
  connect(CancelButton, &QPushButton::clicked, this, &ConnectPanel::Cancelled);
  // A shortcut covers the whole window by default, so Escape works wherever the focus is.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, [this] {
    // Escape must not report a cancel while no connect is shown.
    if (isVisible()) emit Cancelled();
  });
  hide();
}

void ConnectPanel::Start(const QString& server) {
  ServerLabel->setText(QStringLiteral("Verbindung mit %1").arg(server));
  // Removes the last connect's step before the strip appears.
  StepLabel->clear();
  show();
  // Focus comes after show, as a hidden button could not take it at once.
  CancelButton->setFocus();
}

void ConnectPanel::ShowStep(const QString& step) { StepLabel->setText(step); }

void ConnectPanel::Finish() { hide(); }
