// The upload dialog's run against an sftp:// server: the same steps as over
// FTP, through the SSH client behind the protocol-neutral connection, waited
// for one at a time as the FTP client's blocking calls are.
#include <QMetaObject>
#include <exception>

#include "ftp/reply_codes.h"
#include "model/connect_progress.h"
#include "model/remote_wait.h"
#include "model/sftp_remote_client.h"
#include "platform/file_system.h"
#include "ui/certificate_dialog.h"
#include "ui/connect_texts.h"
#include "ui/cursor_override.h"
#include "ui/message_box.h"
#include "ui/passphrase_prompt.h"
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
    return AskAboutHostKey(this, key);
  };
  ssh.OnPassphrase = [this](const std::string& key_path, std::string& passphrase) {
    const CursorOverride arrow(Qt::ArrowCursor);
    return AskForPassphrase(this, key_path, passphrase);
  };
}

bool TForm4::ConnectOverSsh() {
  uint16_t error = 0;
  try {
    error = WaitForRequest(*sftp_, [this] { sftp_->OpenAsync(); });
  } catch (const std::exception&) {
    error = kCodeProtocolError;  // a connection still open: the client's text says so
  }
  if (!running_) return false;  // closed while connecting
  if (error == 0) return true;
  FailConnect();
  return false;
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
    MessageBoxes::Show(QStringLiteral("Fehler beim Wechseln des Server-Verzeichnisses\n%1: %2")
                           .arg(QString::fromStdString(dir), QString::fromStdString(reason)),
                       QStringLiteral("Fehler"));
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
