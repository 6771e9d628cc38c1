#pragma once
// The strip at the foot of the main window while an upload connects: the
// server it connects to, the step it is at, and "Abbrechen" (or Escape),
// which gives up the connect and gives the window back.
#include <QFrame>

class QLabel;
class QPushButton;

class ConnectPanel : public QFrame {
  Q_OBJECT
 public:
  explicit ConnectPanel(QWidget* parent);

  QLabel* ServerLabel;
  QLabel* StepLabel;
  QPushButton* CancelButton;

  void Start(const QString& server);
  void ShowStep(const QString& step);
  void Finish();

 signals:
  void Cancelled();
};
