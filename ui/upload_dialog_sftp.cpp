// The upload dialog's run against an sftp:// server: the same steps as over
// FTP, through the SSH client behind the protocol-neutral connection, waited
// for one at a time as the FTP client's blocking calls are.
#include <QMetaObject>
#include <exception>

#include "ftp/reply_codes.h"
#include "model/client_setup.h"
#include "model/config_header.h"
#include "model/connect_progress.h"
#include "model/remote_wait.h"
#include "model/sftp_remote_client.h"
#include "model/text_field.h"
#include "platform/file_system.h"
#include "ui/certificate_dialog.h"
#include "ui/connect_texts.h"
#include "ui/cursor_override.h"
#include "ui/directory_failure_details.h"
#include "ui/login_prompt.h"
#include "ui/message_box.h"
#include "ui/passphrase_prompt.h"
#include "ui/trust_store_texts.h"
#include "ui/upload_dialog.h"

void TForm4::SetUpSsh() {
  sftp_->OnRequestDone = [this](uint16_t error) {
    StoreEnded(error, error != 0 ? sftp_->SequenceFailure() : std::string());
  };
  sftp_->OnProgress = [this](int64_t bytes) { ShowProgress(bytes); };
  SftpClient& ssh = sftp_->Sftp();
  ssh.OnOpenStage = [this](SftpOpenStage stage) {
    if (connecting_) FollowConnectStep(connect_progress_.StageReached(stage));
  };
  // Both questions wait for the user, not the connect: no busy cursor over them.
  ssh.OnHostKey = [this](const HostKeyInfo& key) {
    const CursorOverride arrow(Qt::ArrowCursor);
    const HostKeyDecision decision = AskAboutHostKey(this, key);
    // Trusted for this run: a second log-in with the password asks no more.
    if (decision == HostKeyDecision::kTrustOnce) sftp_->Sftp().settings.trusted_fingerprint = key.fingerprint;
    return decision;
  };
  ssh.OnKnownHostsOpenToOthers = [](const std::vector<std::string>& places) {
    const CursorOverride arrow(Qt::ArrowCursor);
    MessageBoxes::Show(HostKeysOpenToOthersText(places), QStringLiteral("Fehler"));
  };
  ssh.OnHostKeyNotKept = [](const TrustFileError& reason) {
    const CursorOverride arrow(Qt::ArrowCursor);
    MessageBoxes::Show(HostKeyNotKeptText(reason), QStringLiteral("Fehler"));
  };
  ssh.OnPassphrase = [this](const std::string& key_path, std::string& passphrase) {
    const CursorOverride arrow(Qt::ArrowCursor);
    return AskForPassphrase(this, key_path, passphrase);
  };
}

// The run's server, user and password; a password typed into the prompt
// serves this run only. Nothing is trusted once from an earlier run.
void TForm4::PrepareSshRun(bool password_was_empty) {
  SetUpSftpClient(sftp_->Sftp(), server_, *Settings);
  sftp_->Sftp().settings.trusted_fingerprint.clear();
  password_was_empty_ = password_was_empty || FieldEmpty(Settings->password);
}

bool TForm4::ConnectOverSsh() {
  uint16_t error = OpenOverSsh();
  if (running_ && error != 0 && sftp_->SftpError() == sftp_error::kAuthenticationFailed && PromptForSshPassword())
    error = OpenOverSsh();
  if (!running_) return false;  // closed while connecting
  if (error == 0) return true;
  FailConnect();
  return false;
}

uint16_t TForm4::OpenOverSsh() {
  try {
    return WaitForRequest(*sftp_, [this] { sftp_->OpenAsync(); });
  } catch (const std::exception&) {
    return kCodeProtocolError;  // a connection still open: the client's text says so
  }
}

// Neither key nor agent let the user in, and no password was set: it is
// asked for now, once, as for FTP before the connect.
bool TForm4::PromptForSshPassword() {
  if (!password_was_empty_) return false;
  password_was_empty_ = false;
  EndConnecting();
  if (Form5->ShowLogin(Settings) == mrCancel) {
    FinishRun(RunEnd::ByUser);
    return false;
  }
  sftp_->Sftp().settings.user = FieldText(Settings->user);
  sftp_->Sftp().settings.password = FieldText(Settings->password);
  SetFieldText(Settings->password, "");
  BeginConnecting();
  return running_;
}

QString TForm4::SshConnectFailureReason() const {
  return ConnectFailureText(ClassifySftpConnectFailure(connect_progress_.Step(), sftp_->SftpError()),
                            sftp_->SequenceFailure());
}

// SFTP has no directory to change to; the check stands in for it, so a
// missing directory stops the run where FTP's would.
bool TForm4::ChangeDirOverSsh(const std::string& dir) {
  uint16_t error = 0;
  std::string reason;
  try {
    error = WaitForRequest(*sftp_, [this, &dir] { sftp_->ChangeDirAsync(dir); });
    reason = sftp_->SequenceFailure();
  } catch (const std::exception& refused) {
    error = kCodeProtocolError;
    reason = refused.what();
  }
  if (error == 0) return running_;
  EndConnecting();
  if (running_)
    MessageBoxes::ShowWithDetails(QStringLiteral("Fehler beim Wechseln des Server-Verzeichnisses\n%1: %2")
                                      .arg(QString::fromStdString(dir), QString::fromStdString(reason)),
                                  QStringLiteral("Fehler"),
                                  DirectoryFailureDetails(dir, reason, MarkedFilesFrom(run_list_, CurrentEntry)));
  return false;
}

void TForm4::StartStoreOverSsh() {
  try {
    sftp_->PutAsync(storing_file_, ExtractFileName(storing_file_), 0);
  } catch (const std::exception& refused) {
    // Ends like a store the server refused, from the event loop as such an
    // end would come.
    const std::string reason = refused.what();
    QMetaObject::invokeMethod(this, [this, reason] { StoreEnded(kCodeProtocolError, reason); }, Qt::QueuedConnection);
  }
}
