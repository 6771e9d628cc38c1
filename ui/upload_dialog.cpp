#include "ui/upload_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "ftp/ftp_client.h"
#include "model/certificate_trust.h"
#include "model/client_reply.h"
#include "model/config_header.h"
#include "model/known_hosts.h"
#include "model/server_address.h"
#include "model/remote_server.h"
#include "model/text_field.h"
#include "platform/exception.h"
#include "platform/file_system.h"
#include "model/client_setup.h"
#include "ui/accessible_names.h"
#include "ui/application.h"
#include "ui/certificate_dialog.h"
#include "ui/connect_texts.h"
#include "ui/cursor_override.h"
#include "ui/directory_failure_details.h"
#include "ui/form_layout.h"
#include "ui/login_prompt.h"
#include "ui/message_box.h"
#include "ui/modal_result.h"
#include "ui/trust_store_texts.h"

TForm4* Form4 = nullptr;
int64_t LastProgressCount = 0;

namespace {

const QString kErrorCaption = QStringLiteral("Fehler");
const QString kNoConnection = QStringLiteral("Konnte keine Verbindung herstellen!");

}  // namespace

TForm4::TForm4() : FtpClient1(std::make_unique<TFtpClient>()) {
  Form4 = this;
  setWindowTitle(QStringLiteral("Upload"));
  MakeFixedDialog(this, 342, 128);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setGeometry(10, 16, 321, 17);
  ProgressBar1->setToolTip(QStringLiteral("Fortschrittsanzeige"));
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFocusPolicy(Qt::NoFocus);
  ProgressBar1->setRange(0, 100);
  Button1 = new QPushButton(QStringLiteral("Upload &starten"), this);
  Button1->setGeometry(12, 88, 120, 25);
  Button1->setToolTip(QStringLiteral("Upload starten"));
  Button1->setDefault(true);
  Label1 = new QLabel(this);
  Label1->setGeometry(8, 48, 273, 17);
  Label2 = new QLabel(this);
  Label2->setGeometry(296, 48, 32, 17);
  Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Button2 = new QPushButton(QStringLiteral("&Abbrechen"), this);
  Button2->setGeometry(208, 88, 120, 25);
  Button2->setToolTip(QStringLiteral("Upload abbrechen"));
  setTabOrder(Button1, Button2);
  // The widest text the percentage ever shows, so the window makes room for it.
  Label2->setText(QStringLiteral("100%"));
  NameControlsForAssistiveTools(this);
  FitToFont(this);
  display_ = std::make_unique<ProgressDisplay>(ProgressBar1, Label1, Label2);
  Button1->setFocus();

  ApplyTransferSettings(*FtpClient1);
  FtpClient1->OnProgress = [this](TCustomFtpCli* s, int64_t count, bool& abort) { FtpClient1Progress(s, count, abort); };
  FtpClient1->OnRequestDone = [this](TCustomFtpCli* s, TFtpRequest rq, uint16_t error) {
    FtpClient1RequestDone(s, rq, error);
  };
  FtpClient1->OnCertificateCheck = [this](TCustomFtpCli* s, const TlsCertificate& certificate, TlsTrust& trust) {
    FtpClient1CertificateCheck(s, certificate, trust);
  };
  FtpClient1->OnStateChange = [this](TCustomFtpCli*) {
    if (connecting_) FollowConnectStep(connect_progress_.StateChanged(FtpClient1->State()));
  };
  FtpClient1->OnCommand = [this](TCustomFtpCli*, std::string& command) {
    if (connecting_) FollowConnectStep(connect_progress_.CommandSent(command));
  };
  connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
  ResetControls();
}

TForm4::~TForm4() {
  // The client's events point back into this window.
  FtpClient1->OnProgress = nullptr;
  FtpClient1->OnRequestDone = nullptr;
  FtpClient1->OnCertificateCheck = nullptr;
  FtpClient1->OnStateChange = nullptr;
  FtpClient1->OnCommand = nullptr;
}

void TForm4::ResetControls() {
  display_->SetFileName(QString());
  display_->SetPercent(QString());
  display_->SetPosition(0);
  display_->Flush();
  Button1->setEnabled(true);
}

int TForm4::ShowModal() {
  ResetControls();
  if (!List || !Settings) return mrCancel;
  setResult(mrNone);
  Button1Click();
  if (result() != mrNone) return result();
  return exec();
}

void TForm4::Button1Click() {
  // A second start while the first run prepares would walk the same client
  // twice; it is ignored.
  if (running_ || !List || !Settings) return;
  running_ = true;
  if (!StartRun()) return;
  CurrentEntry = 0;
  StartNextStore();
}

// Log-in prompt, connection and binary mode. False when the run ended here.
bool TForm4::StartRun() {
  run_list_ = *List;
  failed_stores_.clear();
  store_pending_ = false;
  server_ = ParseServerAddress(FieldText(Settings->server));
  session_.reset();
  const bool through_session = !SpeaksFtp(server_);
  bool password_was_empty = false;
  // A session may let the user in by key: the password is asked for only
  // once that has failed (ConnectThroughSession).
  if (FieldEmpty(Settings->user) || (FieldEmpty(Settings->password) && !through_session)) {
    password_was_empty = FieldEmpty(Settings->password);
    if (Form5->ShowLogin(Settings) == mrCancel) {
      FinishRun(RunEnd::ByUser);
      return false;
    }
  }
  if (through_session)
    OpenSession(password_was_empty);
  else
    server_ = SetUpClient(*FtpClient1, *Settings);
  // A password typed into the prompt serves this run only.
  if (password_was_empty) SetFieldText(Settings->password, "");
  if (server_.invalid_port) {
    MessageBoxes::Show(kNoConnection + u'\n' + InvalidPortText(FieldText(Settings->server)), kErrorCaption);
    FinishRun(RunEnd::Failed);
    return false;
  }
  return ConnectAndLogIn();
}

// A certificate the system does not trust: a known host's kept fingerprint
// lets it pass, anything else is the user's question, asked while the window
// connects.
void TForm4::FtpClient1CertificateCheck(TCustomFtpCli*, const TlsCertificate& Certificate, TlsTrust& Trust) {
  // The question waits for the user, not the connect: no busy cursor over it.
  const CursorOverride arrow(Qt::ArrowCursor);
  const int port = PortNumber(server_);
  const KnownHosts known_hosts(DefaultKnownHostsPath());
  const TrustDecision decision =
      DecideCertificateTrust(server_.host, port, Certificate, known_hosts, CertificateQuestionFor(this, server_.host, port));
  if (const QString message = CertificateTrustMessage(decision); !message.isEmpty())
    MessageBoxes::Show(message, kErrorCaption);
  Trust = !decision.Accepted()                                  ? TlsTrust::kCancel
          : decision.verdict == TrustVerdict::kTrustedAlways ? TlsTrust::kAlways
                                                             : TlsTrust::kOnce;
}

void TForm4::BeginConnecting() {
  connect_progress_ = ConnectProgress();
  connect_error_ = -1;
  connecting_ = true;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  emit ConnectStarted(QString::fromStdString(FieldText(Settings->server)));
  FollowConnectStep(true);
}

void TForm4::FollowConnectStep(bool changed) {
  if (!changed) return;
  const QString step = ConnectStepText(connect_progress_.Step());
  // In the upload-only mode this window is the one the user watches.
  if (isVisible()) display_->SetFileName(step);
  emit ConnectStepChanged(step);
}

void TForm4::EndConnecting() {
  if (!connecting_) return;
  connecting_ = false;
  QApplication::restoreOverrideCursor();
  emit ConnectEnded();
}

QString TForm4::ConnectFailureReason() const {
  if (session_) return SessionConnectFailureReason();
  // Without a completion (the blocking call's own time limit ended the wait)
  // the client's reply code tells.
  const int error = connect_error_ >= 0 ? connect_error_ : FtpClient1->ReplyCode();
  return ConnectFailureText(ClassifyConnectFailure(connect_progress_.Step(), error), SequenceFailureReply(*FtpClient1));
}

bool TForm4::ConnectAndLogIn() {
  BeginConnecting();
  if (session_) return ConnectThroughSession();
  if (!FtpClient1->Connect()) {
    if (!running_) return false;  // closed while connecting
    FailConnect();
    return false;
  }
  if (!running_) return false;
  FtpClient1->TypeBinary();  // a server without binary mode may still take the files
  return running_;
}

void TForm4::FailConnect() {
  EndConnecting();
  MessageBoxes::Show(kNoConnection + u'\n' + ConnectFailureReason(), kErrorCaption);
  FinishRun(RunEnd::Failed);
}

// Prepares the next marked entry and starts its store, or ends the run.
void TForm4::StartNextStore() {
  if (PrepareNextEntry()) {
    store_pending_ = true;
    if (session_)
      StartStoreThroughSession();
    else
      FtpClient1->PutAsync();
    Button1->setEnabled(false);
    EndConnecting();
    return;
  }
  if (!running_) return;
  FinishRun(CurrentEntry >= run_list_.Count() ? RunEnd::Complete : RunEnd::Failed);
}

bool TForm4::PrepareNextEntry() {
  while (CurrentEntry < run_list_.Count() && run_list_[CurrentEntry].marked == 0) ++CurrentEntry;
  if (CurrentEntry >= run_list_.Count()) return false;
  const CONFIG_DATA& entry = run_list_[CurrentEntry];
  const std::string local_file = FieldText(entry.local_file);
  const std::string name = ExtractFileName(local_file);
  try {
    StartProgress(GetUploadFileSize(local_file));
  } catch (const Exception& e) {
    EndConnecting();
    MessageBoxes::ShowException(QString::fromUtf8(e.what()));
    return false;
  }
  display_->SetFileName(QString::fromStdString(name));
  if (session_) {
    if (!ChangeDirThroughSession(FieldText(entry.server_dir))) return false;
  } else {
    FtpClient1->SetHostDirName(FieldText(entry.server_dir));
    FtpClient1->SetLocalFileName(local_file);
    FtpClient1->SetHostFileName(name);
    if (!FtpClient1->Cwd()) {
      EndConnecting();
      if (running_)
        MessageBoxes::ShowWithDetails(QStringLiteral("Fehler beim Wechseln des FTP-Verzeichnisses"), kErrorCaption,
                                      DirectoryFailureDetails(FieldText(entry.server_dir),
                                                              CommandFailureReply(*FtpClient1),
                                                              MarkedFilesFrom(run_list_, CurrentEntry)));
      return false;
    }
  }
  if (!running_) return false;
  storing_file_ = local_file;
  ++CurrentEntry;
  return true;
}

void TForm4::StartProgress(int64_t size) {
  scale_ = ProgressScale(size);
  display_->SetRange(scale_.BarMaximum());
}

int64_t TForm4::GetUploadFileSize(const std::string& name) {
  // A directory, FIFO or device is no file to send; opening a FIFO would
  // even wait for a writer forever.
  const int64_t size = RegularFileSize(name);
  if (size < 0) throw Exception("Fehler beim Ermitteln der Dateigröße von " + name);
  return size;
}

void TForm4::FtpClient1RequestDone(TCustomFtpCli*, TFtpRequest RqType, uint16_t Error) {
  if (RqType == ftpConnectAsync) connect_error_ = Error;
  if (RqType != ftpPutAsync) return;
  StoreEnded(Error, Error != 0 ? SequenceFailureReply(*FtpClient1) : std::string());
}

void TForm4::StoreEnded(uint16_t error, const std::string& reason) {
  // Completions of the blocking calls and of a store cut off by closing the
  // window arrive here too; only the running store of a live run counts.
  if (!running_ || !store_pending_) return;
  store_pending_ = false;
  if (error != 0) {
    failed_stores_.push_back({storing_file_, reason});
  } else if (scale_.maximum() == 0) {
    // An empty file reports no bytes; its end is the only sign it was sent.
    display_->SetPosition(scale_.BarPosition(1));
    display_->SetPercent(QString::fromStdString(scale_.PercentText(0)));
  }
  if (CurrentEntry >= run_list_.Count()) {
    FinishRun(RunEnd::Complete);
    return;
  }
  StartNextStore();
}

void TForm4::FtpClient1Progress(TCustomFtpCli*, int64_t Count, bool&) { ShowProgress(Count); }

void TForm4::ShowProgress(int64_t count) {
  if (count == LastProgressCount) return;
  if (scale_.maximum() >= count) display_->SetPosition(scale_.BarPosition(count));
  LastProgressCount = count;
  if (scale_.maximum() > 0) display_->SetPercent(QString::fromStdString(scale_.PercentText(count)));
}

void TForm4::FinishRun(RunEnd end) {
  EndConnecting();
  display_->Flush();
  // Whatever ended the run, the files it left behind are named after that
  // failure's own message; a run the user ended asked for no report.
  if (end != RunEnd::ByUser) ReportFailedStores();
  done(end == RunEnd::Complete ? mrOk : mrCancel);
}

// Stores the server refused or a lost connection cut off do not stop the
// run, but they must not pass for success either: a cut-off file lies
// truncated on the server. Each is named with why it failed, which is what
// the user has to act on.
void TForm4::ReportFailedStores() {
  if (failed_stores_.empty()) return;
  QString text = QStringLiteral("Diese Dateien konnten nicht hochgeladen werden:");
  for (const FailedStore& store : failed_stores_)
    text += u'\n' + QString::fromStdString(store.file) + QStringLiteral(": ") + QString::fromStdString(store.reason);
  MessageBoxes::Show(text, kErrorCaption);
}

void TForm4::Button2Click() { done(mrCancel); }

void TForm4::done(int result) {
  EndConnecting();
  QDialog::done(result);
  FormClose();
  if (Application) Application->FormClosed(this);
}

void TForm4::FormClose() {
  running_ = false;
  store_pending_ = false;
  FtpClient1->Abort();
  if (session_) session_->AbortAsync();
}
