#pragma once
// Edit fields for the settings record's texts (server, user name, password),
// which hold 255 bytes each. The field takes no more than 255 characters; a
// text whose UTF-8 form is longer still is cut on a whole character when it
// is copied into the record.
#include <QRect>
#include <QString>

class QLineEdit;
class QWidget;

QLineEdit* NewSettingsFieldEdit(QWidget* parent, const QString& hint, QRect rect);

// Shows one "*" per character, whatever the style's own password character.
void ShowAsPassword(QLineEdit* edit);
