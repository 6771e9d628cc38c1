// The upload dialog's run against a server the dialog's own FTP client does
// not speak: the same steps, through the protocol-neutral session, waited
// for one at a time as the FTP client's blocking calls are.
#include <QMetaObject>
#include <exception>

#include "model/config_header.h"
#include "model/remote_server.h"
#include "model/remote_wait.h"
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

namespace {

const QString kErrorCaption = QStringLiteral("Fehler");

// A request the session refused to start, as the result it would have had.
RemoteResult Refused(const std::exception& refusal) {
  return {.outcome = RemoteOutcome::kRefused, .said = refusal.what()};
}

}  // namespace

// The run's server, user and password; a password typed into the prompt
// serves this run only. Nothing is trusted once from an earlier run: each
// run has a session of its own.
void TForm4::OpenSession(bool password_was_empty) {
  session_ = MakeRemoteServer(*Settings, {})->NewSession();
  password_was_empty_ = password_was_empty || FieldEmpty(Settings->password);
  session_->OnRequestDone = [this](const RemoteResult& result) {
    StoreEnded(result.Done() ? 0 : 1, result.said);
  };
  session_->OnProgress = [this](int64_t bytes) { ShowProgress(bytes); };
  session_->OnConnectStep = [this](ConnectStep step) {
    if (connecting_) FollowConnectStep(connect_progress_.MoveTo(step));
  };
  // The questions wait for the user, not the connect: no busy cursor over them.
  session_->OnTrustQuestion = [this](const TrustQuestion& question) {
    const CursorOverride arrow(Qt::ArrowCursor);
    return AskAboutServer(this, server_.host, PortNumber(server_), question);
  };
  session_->OnTrustOpenToOthers = [](TrustQuestion::Kind kind, const std::vector<std::string>& places) {
    const CursorOverride arrow(Qt::ArrowCursor);
    MessageBoxes::Show(kind == TrustQuestion::Kind::kHostKey ? HostKeysOpenToOthersText(places)
                                                               : CertificatesOpenToOthersText(places),
                       kErrorCaption);
  };
  session_->OnTrustNotKept = [](TrustQuestion::Kind kind, const TrustFileError& reason) {
    const CursorOverride arrow(Qt::ArrowCursor);
    MessageBoxes::Show(kind == TrustQuestion::Kind::kHostKey ? HostKeyNotKeptText(reason)
                                                               : CertificateTrustMessage({.not_kept = reason}),
                       kErrorCaption);
  };
  session_->OnPassphrase = [this](const std::string& key_path, std::string& passphrase) {
    const CursorOverride arrow(Qt::ArrowCursor);
    return AskForPassphrase(this, key_path, passphrase);
  };
}

bool TForm4::ConnectThroughSession() {
  RemoteResult result = OpenThroughSession();
  if (running_ && !result.Done() && session_->OpenFailed() == ConnectFailure::kLogInRefused &&
      PromptForSessionPassword())
    result = OpenThroughSession();
  if (!running_) return false;  // closed while connecting
  if (result.Done()) return true;
  session_failure_ = result.said;
  FailConnect();
  return false;
}

RemoteResult TForm4::OpenThroughSession() {
  try {
    return WaitForRequest(*session_, [this] { session_->OpenAsync(); });
  } catch (const std::exception& refused) {
    return Refused(refused);  // a connection still open: the session's text says so
  }
}

// The server let nobody in by key or agent, and no password was set: it is
// asked for now, once, as for FTP before the connect.
bool TForm4::PromptForSessionPassword() {
  if (!password_was_empty_) return false;
  password_was_empty_ = false;
  EndConnecting();
  if (Form5->ShowLogin(Settings) == mrCancel) {
    FinishRun(RunEnd::ByUser);
    return false;
  }
  session_->SetLogin(FieldText(Settings->user), FieldText(Settings->password));
  SetFieldText(Settings->password, "");
  BeginConnecting();
  return running_;
}

QString TForm4::SessionConnectFailureReason() const {
  return ConnectFailureText(session_->OpenFailed(), session_failure_);
}

// The change of directory stands for the check that the directory is
// there, so a missing directory stops the run where FTP's would.
bool TForm4::ChangeDirThroughSession(const std::string& dir) {
  RemoteResult result;
  try {
    result = WaitForRequest(*session_, [this, &dir] { session_->ChangeDirAsync(dir); });
  } catch (const std::exception& refused) {
    result = Refused(refused);
  }
  if (result.Done()) return running_;
  EndConnecting();
  if (running_)
    MessageBoxes::ShowWithDetails(QStringLiteral("Fehler beim Wechseln des Server-Verzeichnisses\n%1: %2")
                                      .arg(QString::fromStdString(dir), QString::fromStdString(result.said)),
                                  kErrorCaption,
                                  DirectoryFailureDetails(dir, result.said, MarkedFilesFrom(run_list_, CurrentEntry)));
  return false;
}

void TForm4::StartStoreThroughSession() {
  try {
    session_->PutAsync(storing_file_, ExtractFileName(storing_file_), 0);
  } catch (const std::exception& refused) {
    // Ends like a store the server refused, from the event loop as such an
    // end would come.
    const std::string reason = refused.what();
    QMetaObject::invokeMethod(this, [this, reason] { StoreEnded(1, reason); }, Qt::QueuedConnection);
  }
}
