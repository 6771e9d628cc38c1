/*
 * Collects the marked files of a list from a given position on and writes the detail text for a
 * server directory that failed.
 */
#include "ui/directory_failure_details.h"

#include "model/text_field.h"

// Entries before first are ignored even if marked; a first at or past the end gives an empty
// result.
std::vector<std::string> MarkedFilesFrom(const CONFIG_LIST& list, size_t first) {
  std::vector<std::string> files;
  for (size_t i = first; i < list.Count(); ++i)
    if (list[i].marked != 0) files.push_back(FieldText(list[i].local_file));
  return files;
}

QString DirectoryFailureDetails(const std::string& dir, const std::string& reply,
                                const std::vector<std::string>& unsent) {
  QString text = QStringLiteral("Server-Verzeichnis: %1\nAntwort des Servers: %2\n")
                     .arg(QString::fromStdString(dir),
                          reply.empty() ? QStringLiteral("keine") : QString::fromStdString(reply));
  // The heading appears even when no files follow.
  text += QStringLiteral("Nicht hochgeladen:");
  for (const std::string& file : unsent) text += QStringLiteral("\n") + QString::fromStdString(file);
  return text;
}
