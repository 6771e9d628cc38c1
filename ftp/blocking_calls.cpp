// The blocking forms of the client's requests: start the request, then keep
// the thread's events flowing until the client is ready again, the time limit
// passes without progress, or the application is ending.
#include <algorithm>
#include <climits>
#include <exception>

#include "ftp/ftp_client.h"
#include "ftp/reply_codes.h"
#include "platform/event_pump.h"
#include "platform/tick_count.h"
#include "platform/wsocket.h"

// ---- The wait -------------------------------------------------------------

bool TFtpClient::Synchronize(TFtpNextProc Proc) {
  try {
    const uint32_t started_before = FRequestsStarted;
    (this->*Proc)();
    // Refused through OnError: there is nothing of ours to wait for, and the
    // state may belong to another request still running.
    if (FRequestsStarted == started_before) return false;
    return WaitUntilReady();
  } catch (const std::exception&) {
    // A refused request (misuse, a bad host name) is simply a failed call;
    // its state stays as the request left it until the next Abort.
    return false;
  }
}

bool TFtpClient::WaitUntilReady() {
  ArmDeadline();
  for (;;) {
    // Before the time test, so a request that ended inside the starting call
    // returns at once.
    if (FState == ftpReady) return FRequest.result == 0;
    if (ApplicationTerminated() || (FTimeout > 0 && TickIsPast(GetTickCount(), FDeadline))) {
      AbortAsync();
      RecordOutcome({.reply_code = kCodeAborted, .message = "426 Timeout", .replaces_message = true});
      return false;
    }
    PumpWhileWaiting();
  }
}

void TFtpClient::PumpWhileWaiting() {
  if (FMultiThreaded)
    TWSocket::ProcessMessages();
  else
    ProcessMessages();
  // Sleeping in the event queue instead of yielding and polling keeps a long
  // wait off the processor; any socket event or message wakes it.
  if (FState != ftpReady) WaitForMessages(MillisecondsLeft());
  // The round that finished the request has just posted its completion. One
  // more round delivers it before the call returns, so OnRequestDone names
  // this request and not the one the caller starts next.
  if (FState == ftpReady) ProcessMessages();
}

int TFtpClient::MillisecondsLeft() const {
  if (FTimeout <= 0) return -1;
  const int32_t left = static_cast<int32_t>(FDeadline - GetTickCount());
  // One past the deadline, so the next time test finds it passed.
  return left < 0 ? 0 : left + 1;
}

void TFtpClient::ArmDeadline() {
  // Limits beyond the tick counter's half range would wrap into the past.
  const int64_t limit_ms = std::min<int64_t>(int64_t{FTimeout} * 1000, INT32_MAX);
  FDeadline = GetTickCount() + static_cast<uint32_t>(limit_ms);
}

// ---- The calls ------------------------------------------------------------

bool TFtpClient::Open() { return Synchronize(&TCustomFtpCli::OpenAsync); }
bool TFtpClient::User() { return Synchronize(&TCustomFtpCli::UserAsync); }
bool TFtpClient::Pass() { return Synchronize(&TCustomFtpCli::PassAsync); }
bool TFtpClient::Connect() { return Synchronize(&TCustomFtpCli::ConnectAsync); }
bool TFtpClient::Cwd() { return Synchronize(&TCustomFtpCli::CwdAsync); }
bool TFtpClient::Pwd() { return Synchronize(&TCustomFtpCli::PwdAsync); }
bool TFtpClient::CDup() { return Synchronize(&TCustomFtpCli::CDupAsync); }
bool TFtpClient::TypeSet() { return Synchronize(&TCustomFtpCli::TypeSetAsync); }

bool TFtpClient::TypeBinary() {
  SetBinary(true);
  return Synchronize(&TCustomFtpCli::TypeSetAsync);
}

bool TFtpClient::TypeAscii() {
  SetBinary(false);
  return Synchronize(&TCustomFtpCli::TypeSetAsync);
}

bool TFtpClient::Get() { return Synchronize(&TCustomFtpCli::GetAsync); }
bool TFtpClient::Put() { return Synchronize(&TCustomFtpCli::PutAsync); }
bool TFtpClient::RestPut() { return Synchronize(&TCustomFtpCli::RestPutAsync); }
bool TFtpClient::RestartPut() { return Synchronize(&TCustomFtpCli::RestartPutAsync); }
bool TFtpClient::Append() { return Synchronize(&TCustomFtpCli::AppendAsync); }
bool TFtpClient::Quit() { return Synchronize(&TCustomFtpCli::QuitAsync); }
bool TFtpClient::Abort() { return Synchronize(&TCustomFtpCli::AbortAsync); }
bool TFtpClient::Receive() { return Synchronize(&TCustomFtpCli::ReceiveAsync); }
bool TFtpClient::Transmit() { return Synchronize(&TCustomFtpCli::TransmitAsync); }
bool TFtpClient::AppendFile() { return Synchronize(&TCustomFtpCli::AppendFileAsync); }
bool TFtpClient::Dir() { return Synchronize(&TCustomFtpCli::DirAsync); }
bool TFtpClient::Directory() { return Synchronize(&TCustomFtpCli::DirectoryAsync); }
bool TFtpClient::Ls() { return Synchronize(&TCustomFtpCli::LsAsync); }
bool TFtpClient::List() { return Synchronize(&TCustomFtpCli::ListAsync); }
bool TFtpClient::Mkd() { return Synchronize(&TCustomFtpCli::MkdAsync); }
bool TFtpClient::Mkdir() { return Synchronize(&TCustomFtpCli::MkdirAsync); }
bool TFtpClient::Ren() { return Synchronize(&TCustomFtpCli::RenAsync); }
bool TFtpClient::Rename() { return Synchronize(&TCustomFtpCli::RenameAsync); }
bool TFtpClient::Dele() { return Synchronize(&TCustomFtpCli::DeleAsync); }
bool TFtpClient::Delete() { return Synchronize(&TCustomFtpCli::DeleteAsync); }
bool TFtpClient::Rmd() { return Synchronize(&TCustomFtpCli::RmdAsync); }
bool TFtpClient::Rmdir() { return Synchronize(&TCustomFtpCli::RmdirAsync); }
bool TFtpClient::Syst() { return Synchronize(&TCustomFtpCli::SystAsync); }
bool TFtpClient::System() { return Synchronize(&TCustomFtpCli::SystemAsync); }
bool TFtpClient::Size() { return Synchronize(&TCustomFtpCli::SizeAsync); }
bool TFtpClient::FileSize() { return Synchronize(&TCustomFtpCli::FileSizeAsync); }
bool TFtpClient::Mdtm() { return Synchronize(&TCustomFtpCli::MdtmAsync); }
bool TFtpClient::Mfmt() { return Synchronize(&TCustomFtpCli::MfmtAsync); }
bool TFtpClient::MdtmSet() { return Synchronize(&TCustomFtpCli::MdtmSetAsync); }
bool TFtpClient::Quote() { return Synchronize(&TCustomFtpCli::QuoteAsync); }
bool TFtpClient::DoQuote() { return Synchronize(&TCustomFtpCli::DoQuoteAsync); }
bool TFtpClient::RestGet() { return Synchronize(&TCustomFtpCli::RestGetAsync); }
bool TFtpClient::RestartGet() { return Synchronize(&TCustomFtpCli::RestartGetAsync); }
