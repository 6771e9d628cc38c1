/*
 * Builds line edits capped at the settings record's text length and can switch one to masked
 * display.
 */
#include "ui/field_edit.h"

#include <QLineEdit>

namespace {
constexpr int kSettingsFieldBytes = 255;
}

QLineEdit* NewSettingsFieldEdit(QWidget* parent, const QString& hint, QRect rect) {
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(rect);
  edit->setToolTip(hint);
  // The cap counts UTF-16 units, not bytes: 255 umlauts fit but need 510 bytes in UTF-8.
  edit->setMaxLength(kSettingsFieldBytes);
  return edit;
}

void ShowAsPassword(QLineEdit* edit) {
  edit->setEchoMode(QLineEdit::Password);
  edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
}
