#pragma once
// Puts the upload's progress on the dialog's bar and labels at a pace a
// person can follow. Progress arrives once per 1514-byte block, and a
// progress bar repaints itself at once on every visible change: painting on
// every block costs more than sending it. The display keeps the latest state
// and shows it at most every kIntervalMs, and always at once on Flush().
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QLabel;
class QProgressBar;

class ProgressDisplay : public QObject {
 public:
  static constexpr int kIntervalMs = 50;

  // Both labels then show their texts as plain text, never as markup.
  ProgressDisplay(QProgressBar* bar, QLabel* file_name, QLabel* percent);

  void SetFileName(const QString& name);
  void SetPercent(const QString& percent);
  void SetRange(int maximum);
  void SetPosition(int position);
  // Shows the latest state now.
  void Flush();

 private:
  void Request();

  QProgressBar* bar_;
  QLabel* file_name_;
  QLabel* percent_;
  QString wanted_name_;
  QString wanted_percent_;
  int wanted_maximum_;
  int wanted_position_;
  QTimer timer_;
  QElapsedTimer since_shown_;
};
