#pragma once
// TForm4, the upload dialog: connects, logs in, and stores every marked entry
// of the list into its server directory, with a progress bar and a
// percentage. In the interactive mode the main window shows it modally and
// the run starts by itself; in the upload-only mode it is the application's
// main window, the run starts with "Upload starten" and the program ends when
// the dialog closes.
//
// A run works on a copy of the list taken when it starts, so nothing done to
// the owner's list while the dialog waits in a blocking call can change what
// is sent. Every way the window closes aborts the client at once; a run
// stopped that way sends, asks and shows nothing further.
//
// A server the dialog's FTP client does not speak (an sftp:// one) takes the
// same run through the protocol-neutral session: the server's identity is
// asked about in the same window as a certificate is, and the passphrase of
// an encrypted key file is asked for.
//
// From the connect until the first store runs (or the run ends first) the
// dialog shows a busy cursor and tells through its signals where the connect
// stands, so that a window the user sees meanwhile can show it; Button2Click
// gives the connect up.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ftp/ftp_types.h"
#include "model/config_data.h"
#include "model/connect_progress.h"
#include "model/remote_session.h"
#include "model/server_address.h"
#include "ui/modal_form.h"
#include "ui/progress_display.h"
#include "ui/upload_progress.h"

class QLabel;
class QProgressBar;
class QPushButton;
class TCustomFtpCli;
class TFtpClient;
struct CONFIG_HEADER;

// The last count the progress handler acted on. Program-wide and never
// reset: it carries over from file to file and from run to run.
extern int64_t LastProgressCount;

// Escape does nothing: the dialog has no cancel button.
class TForm4 : public FixedDialog {
  Q_OBJECT
 public:
  TForm4();
  ~TForm4() override;

  QProgressBar* ProgressBar1;
  QPushButton* Button1;
  QLabel* Label1;
  std::unique_ptr<TFtpClient> FtpClient1;
  QLabel* Label2;
  QPushButton* Button2;
  CONFIG_HEADER* Settings = nullptr;  // borrowed, never freed
  CONFIG_LIST* List = nullptr;        // borrowed, never freed
  size_t CurrentEntry = 0;            // next entry of the run's list to examine

  // The interactive mode's start: runs Button1Click before the window is
  // shown, and shows it only once the first store is running.
  int ShowModal();
  void Button1Click();
  void Button2Click();
  void FormClose();
  void FtpClient1RequestDone(TCustomFtpCli* Sender, TFtpRequest RqType, uint16_t Error);
  void FtpClient1Progress(TCustomFtpCli* Sender, int64_t Count, bool& Abort);
  void FtpClient1CertificateCheck(TCustomFtpCli* Sender, const TlsCertificate& Certificate, TlsTrust& Trust);
  bool PrepareNextEntry();
  // Sets the bar's range for a file of `size` bytes.
  void StartProgress(int64_t size);
  // The bar and the labels follow the run at a person's pace; this shows the
  // latest state at once.
  void FlushProgress() { display_->Flush(); }
  // Size of the file `name`; raises Exception when it does not exist or is
  // not a regular file.
  static int64_t GetUploadFileSize(const std::string& name);

  // Every way the window closes (the run's end, Button2, the close box)
  // passes through here.
  void done(int result) override;

 signals:
  // `server` is the server setting as written; `step` a line such as
  // "Anmeldung …". ConnectEnded comes before any message of the run.
  void ConnectStarted(const QString& server);
  void ConnectStepChanged(const QString& step);
  void ConnectEnded();

 private:
  void ResetControls();
  ServerAddress server_;
  bool StartRun();
  bool ConnectAndLogIn();
  void FailConnect();
  void StartNextStore();
  // Both clients' store completions and progress end up here.
  void StoreEnded(uint16_t error, const std::string& reason);
  void ShowProgress(int64_t count);
  // How a run ended: what the dialog returns, and whether the stores that
  // failed on the way are named.
  enum class RunEnd { Complete, Failed, ByUser };
  void FinishRun(RunEnd end);
  void ReportFailedStores();
  void BeginConnecting();
  void EndConnecting();
  void FollowConnectStep(bool changed);
  // The second line of "Konnte keine Verbindung herstellen!".
  QString ConnectFailureReason() const;

  CONFIG_LIST run_list_;
  bool running_ = false;
  bool store_pending_ = false;
  std::string storing_file_;
  ProgressScale scale_{0};
  std::unique_ptr<ProgressDisplay> display_;
  struct FailedStore {
    std::string file;
    std::string reason;
  };
  std::vector<FailedStore> failed_stores_;
  bool connecting_ = false;
  ConnectProgress connect_progress_;
  // What the connect's completion reported; -1 until it has come.
  int connect_error_ = -1;

  // The run through the neutral session (upload_dialog_session.cpp).
  void OpenSession(bool password_was_empty);
  bool ConnectThroughSession();
  RemoteResult OpenThroughSession();
  bool PromptForSessionPassword();
  bool ChangeDirThroughSession(const std::string& dir);
  void StartStoreThroughSession();
  QString SessionConnectFailureReason() const;
  // The running run's session; none while the FTP client runs it.
  std::unique_ptr<RemoteSession> session_;
  std::string session_failure_;  // why its open failed
  bool password_was_empty_ = false;  // no password set for the session's run yet
};

extern TForm4* Form4;
