#pragma once
// The question for the passphrase of an encrypted SSH key file, asked while
// an sftp:// upload logs in. Cancel (or Escape, or the close box) skips the
// key, and the log-in goes on with the next way it has.
#include <QString>
#include <functional>
#include <string>

#include "ui/modal_form.h"

class QLabel;
class QLineEdit;
class QPushButton;

class PassphrasePrompt : public ModalForm {
  Q_OBJECT
 public:
  PassphrasePrompt(const std::string& key_path, QWidget* parent = nullptr);

  QLabel* Prompt;
  QLineEdit* Passphrase;
  QPushButton* OkButton;
  QPushButton* CancelButton;
};

// Asks for the passphrase of `key_path`, owned by `parent`: the SSH client's
// OnPassphrase for a window. False when the user cancelled.
bool AskForPassphrase(QWidget* parent, const std::string& key_path, std::string& passphrase);
