// Construction, property rules and the hidden window of TCustomFtpCli. How a
// request ends is in request_ending.cpp, the control-connection engine in
// control_connection.cpp, the single commands in single_commands.cpp.
#include "ftp/custom_ftp_cli.h"

#include "ftp/ftp_exception.h"
#include "platform/file_stream.h"
#include "platform/message_window.h"
#include "platform/stream.h"
#include "platform/watchdog.h"

// Sets up the window, sockets and watchdogs of the client and holds the small rules its other
// operations rely on. Posted messages come back through WndProc, which passes them to the
// request-completion or send-data step and hands an escaping Exception to OnBgException. The
// stream setters share FLocalStream, FOwnedStream and FCallerStream, which together decide who
// frees the local stream. Misuse goes through HandleError, which either raises OnError or throws.
TCustomFtpCli::TCustomFtpCli()
    : FWindowHandle(std::make_unique<MessageWindow>(
          [this](unsigned msg, uintptr_t w, intptr_t l) { WndProc(msg, w, l); })),
      FControlSocket(std::make_unique<TWSocket>()),
      FDataSocket(std::make_unique<TWSocket>()),
      FTransferWatchdog(std::make_unique<Watchdog>([this] { TransferTimedOut(); })),
      FDeliveryPoll(std::make_unique<Watchdog>([this] { WatchDelivery(); })),
      FDataTlsDelay(std::make_unique<Watchdog>([this] { HandshakeWithoutReply(); })),
      FSpareDataSocket(std::make_unique<TWSocket>()) {
  BindControlSocket();
}

TCustomFtpCli::~TCustomFtpCli() {
  // The window goes first so that no queued completion can reach a half
  // destroyed client; the sockets close without raising events.
  FWindowHandle.reset();
  DestroyLocalStream();
}

void TCustomFtpCli::BindControlSocket() {
  FControlSocket->OnSessionConnected = [this](TWSocket* s, uint16_t e) { ControlSocketSessionConnected(s, e); };
  FControlSocket->OnDataAvailable = [this](TWSocket* s, uint16_t e) { ControlSocketDataAvailable(s, e); };
  FControlSocket->OnSessionClosed = [this](TWSocket* s, uint16_t e) { ControlSocketSessionClosed(s, e); };
  FControlSocket->OnDnsLookupDone = [this](TWSocket* s, uint16_t e) { ControlSocketDnsLookupDone(s, e); };
}

// ---- Property rules -------------------------------------------------------

void TCustomFtpCli::SetLocalFileName(const std::string& v) {
  FLocalFileName = v;
  // An empty name leaves a caller's stream in place, so clearing the name does not undo
  // SetLocalStream.
  if (v.empty()) return;
  // A named file wins over a stream the caller handed in earlier; that stream
  // stays the caller's, so it is forgotten, not freed.
  if (FCallerStream) FLocalStream = nullptr;
  FCallerStream = false;
}

void TCustomFtpCli::SetLocalStream(Stream* stream) {
  // Setting the stream already in use skips the release, which could otherwise free the very
  // object being set.
  if (FLocalStream != stream) DestroyLocalStream();
  FLocalStream = stream;
  FCallerStream = stream != nullptr;
  if (stream != nullptr) FLocalFileName.clear();
}

// A caller's stream is merely replaced here, since DestroyLocalStream leaves it alone; an earlier
// owned one is freed first.
void TCustomFtpCli::AdoptLocalStream(std::unique_ptr<Stream> stream) {
  DestroyLocalStream();
  FOwnedStream = std::move(stream);
  FLocalStream = FOwnedStream.get();
  FCallerStream = false;
}

void TCustomFtpCli::DestroyLocalStream() {
  // The flag guards ownership: a caller's stream is neither freed nor forgotten here, so it stays
  // set for the next transfer.
  if (FLocalStream == nullptr || FCallerStream) return;
  FOwnedStream.reset();
  FLocalStream = nullptr;
}

void TCustomFtpCli::SetDisplayFileMode(TFtpDisplayFileMode mode) {
  // A value beyond ftpBinary, possible through a cast, falls back to line by line.
  FDisplayFileMode = mode > ftpBinary ? ftpLineByLine : mode;
}

namespace {
// Indexed by TFtpShareMode, so the entries must stay in the order of that enum.
constexpr uint16_t kShareFlags[] = {kShareCompat, kShareExclusive, kShareDenyWrite, kShareDenyRead, kShareDenyNone};
}

void TCustomFtpCli::SetShareMode(TFtpShareMode mode) {
  FShareFlags = mode <= ftpShareDenyNone ? kShareFlags[mode] : kShareExclusive;
}

TFtpShareMode TCustomFtpCli::GetShareMode() const {
  for (uint8_t m = ftpShareCompat; m <= ftpShareDenyNone; ++m)
    if (kShareFlags[m] == FShareFlags) return static_cast<TFtpShareMode>(m);
  // Flags that match no table entry read as exclusive, the same fallback SetShareMode uses.
  return ftpShareExclusive;
}

// Any state but wsClosed counts, so a connection still being set up reads as connected too.
bool TCustomFtpCli::GetConnected() const { return FControlSocket->State() != wsClosed; }

// ---- Small operations -----------------------------------------------------

void TCustomFtpCli::StateChange(TFtpState NewState) {
  if (FState == NewState) return;
  // Stored before the event is raised, so a handler that reads State() sees the new value.
  FState = NewState;
  TriggerStateChange();
}

void TCustomFtpCli::TriggerStateChange() {
  if (OnStateChange) OnStateChange(this);
}

bool TCustomFtpCli::CheckReady() {
  if (FState == ftpReady || FState == ftpInternalReady) return true;
  HandleError("FTP component not ready");
  // Reached only when OnError is assigned; otherwise HandleError has thrown, so callers must cope
  // with both a false result and an exception.
  return false;
}

void TCustomFtpCli::HandleError(const std::string& Msg) {
  if (OnError) {
    TriggerError(Msg);
    return;
  }
  throw FtpException(Msg);
}

void TCustomFtpCli::TriggerError(const std::string& Msg) {
  if (!OnError) return;
  // The handler gets a local copy, so nothing it does to the text reaches the caller's string.
  std::string text = Msg;
  OnError(this, text);
}

void TCustomFtpCli::TriggerDisplay(const std::string& Msg) {
  if (!OnDisplay) return;
  std::string text = Msg;
  OnDisplay(this, text);
}

void TCustomFtpCli::TriggerDisplayFile(const std::string& Msg) {
  if (!OnDisplayFile) return;
  std::string text = Msg;
  OnDisplayFile(this, text);
}

void TCustomFtpCli::TriggerReadyToTransmit(bool& bCancel) {
  // Without a handler bCancel keeps the value the caller gave it, so the caller must initialise
  // it.
  if (OnReadyToTransmit) OnReadyToTransmit(this, bCancel);
}

void TCustomFtpCli::DisplayLastResponse() { TriggerDisplay("< " + FLastResponse); }

// ---- Hidden window --------------------------------------------------------

void TCustomFtpCli::WndProc(unsigned Msg, uintptr_t /*WParam*/, intptr_t LParam) {
  try {
    if (Msg == WM_FTP_REQUEST_DONE) WMFtpRequestDone(LParam);
    if (Msg == WM_FTP_SENDDATA) WMFtpSendData();
  } catch (Exception& e) {
    HandleBackGroundException(e);
  }
}

void TCustomFtpCli::HandleBackGroundException(Exception& E) {
  bool can_close = true;
  // With no handler assigned the exception ends here and the message loop carries on.
  if (!OnBgException) return;
  try {
    OnBgException(this, E, can_close);
  } catch (...) {
    // An error in the error handler has nowhere left to go.
  }
}
