/*
 * Builds a small modal dialog around one masked field and reduces its outcome to a bool.
 * AskForPassphrase keeps the prompt on the stack and reads the field before the dialog is
 * destroyed; the buttons only end it with a modal result.
 */
#include "ui/passphrase_prompt.h"

#include <QHBoxLayout>
#include <algorithm>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/accessible_names.h"
#include "ui/field_edit.h"

PassphrasePrompt::PassphrasePrompt(const std::string& key_path, QWidget* parent) : ModalForm(parent) {
  setWindowTitle(QStringLiteral("Passphrase"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  Prompt = new QLabel(QStringLiteral("Passphrase für den Schlüssel %1:").arg(QString::fromStdString(key_path)), this);
  Prompt->setTextFormat(Qt::PlainText);
  layout->addWidget(Prompt);
  Passphrase = new QLineEdit(this);
  Passphrase->setToolTip(QStringLiteral("Passphrase"));
  ShowAsPassword(Passphrase);
  Prompt->setBuddy(Passphrase);
  layout->addWidget(Passphrase);

  OkButton = new QPushButton(QStringLiteral("&OK"), this);
  OkButton->setToolTip(QStringLiteral("Eingabe bestätigen"));
  OkButton->setDefault(true);
  CancelButton = new QPushButton(QStringLiteral("&Abbrechen"), this);
  CancelButton->setToolTip(QStringLiteral("Den Schlüssel nicht verwenden"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OkButton);
  buttons->addWidget(CancelButton);
  layout->addLayout(buttons);
  connect(OkButton, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(CancelButton, &QPushButton::clicked, this, [this] { done(mrCancel); });
  NameControlsForAssistiveTools(this);
  // The whole path shows, and the field is wide enough for a long phrase.
  ensurePolished();
  // Activating the layout now makes its minimum size current before it is read below; the
  // polishing before it has settled the font.
  layout->activate();
  // The larger width wins: at 7 pixels a character the field asks for 350, but a path that needs
  // 600 gives 600.
  const QSize smallest(std::max(fontMetrics().averageCharWidth() * 50, layout->minimumSize().width()),
                       layout->minimumSize().height());
  setMinimumSize(smallest);
  resize(smallest);
  Passphrase->setFocus();
}

// Leaves `passphrase` untouched on cancel. OK with an empty field still returns true, so a
// confirmed empty phrase differs from a cancelled prompt.
bool AskForPassphrase(QWidget* parent, const std::string& key_path, std::string& passphrase) {
  PassphrasePrompt prompt(key_path, parent);
  if (prompt.exec() != mrOk) return false;
  passphrase = prompt.Passphrase->text().toStdString();
  return true;
}
