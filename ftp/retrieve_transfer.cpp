// Retrieve and listing transfers: RETR, LIST and NLST. The bytes arrive on the
// data connection that the Port step prepared and go to the local file (or
// the caller's stream), to OnDisplayFile, or to both. A transfer ends only
// when the data connection has closed and the server's final positive reply
// has arrived, in whichever order the two come.
#include "ftp/custom_ftp_cli.h"
#include "ftp/reply_codes.h"
#include "platform/file_stream.h"
#include "platform/stream.h"
#include "platform/tick_count.h"
#include "platform/wsocket_errors.h"

namespace {

constexpr int kReceiveBlock = 2048;

std::string TransferVerbOf(TFtpRequest RqType) {
  switch (RqType) {
    case ftpDirAsync:
      return "LIST";
    case ftpLsAsync:
      return "NLST";
    default:
      return "RETR";
  }
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

void TCustomFtpCli::ExecGetAsync() { DoGetAsync(ftpGetAsync); }
void TCustomFtpCli::ExecDirAsync() { DoGetAsync(ftpDirAsync); }
void TCustomFtpCli::ExecLsAsync() { DoGetAsync(ftpLsAsync); }

// ---- Start ------------------------------------------------------------------

void TCustomFtpCli::DoGetAsync(TFtpRequest RqType) {
  const std::string verb = TransferVerbOf(RqType);
  if (!FConnection.connected) {
    HandleError(verb + ": not connected");
    return;
  }
  if (FLocalFileName.empty() && !FDisplayFileFlag && !FCallerStream) {
    HandleError("LocalFileName empty");
    return;
  }
  if (RefuseLineEnds(FHostFileName)) return;
  // Starting over the running request would steal its reply and its stream.
  if (!CheckReady()) return;
  if (!FSequence.running) FRequest.request = RqType;
  ResetTransferState();
  FTransfer.verb = verb;
  FRequest.step = RqType == ftpDirAsync ? ftpFctDir : RqType == ftpLsAsync ? ftpFctLs : ftpFctGet;
  BeginRequest();
  StartTransferWatchdog();
  FDataSocket->OnSessionAvailable = DataSocketEvent(&TCustomFtpCli::DataSocketGetSessionAvailable);

  // A restart writes into the existing file; otherwise the file starts empty.
  if (!FDisplayFileFlag && !PrepareLocalStream(FResumeAt > 0 ? FileAccess::Write : FileAccess::Create)) {
    EndRequest(kCodeNoDataConnection, "Unable to open local file " + FLocalFileName);
    return;
  }
  if (PassiveInUse() && !StartPassiveConnect(&TCustomFtpCli::DataSocketGetSessionConnected, kCodeNoDataConnection)) return;

  StateChange(ftpWaitingResponse);
  FRequest.awaiting_reply = true;
  FRequest.reply_handler = &TCustomFtpCli::Next1GetAsync;
  SendCommand(FHostFileName.empty() ? FTransfer.verb : FTransfer.verb + " " + FHostFileName);
  FTransfer.Reach(CommandStage::Sent);
  TakeEarlyDataConnection(&TCustomFtpCli::DataSocketGetSessionAvailable);
}

// ---- Data connection ----------------------------------------------------------

void TCustomFtpCli::BindRetrieveHandlers() {
  FDataSocket->OnSessionClosed = DataSocketEvent(&TCustomFtpCli::DataSocketGetSessionClosed);
  FDataSocket->OnDataAvailable = DataSocketEvent(&TCustomFtpCli::DataSocketGetDataAvailable);
  FDataSocket->OnDataSent = nullptr;
}

void TCustomFtpCli::DataSocketGetSessionAvailable(TWSocket* /*Sender*/, uint16_t /*Error*/) {
  if (!AcceptDataConnection(&TCustomFtpCli::BindRetrieveHandlers)) return;
  FTransfer.Reach(DataStage::Open);
  MarkSendingStarted();
  KeepTransferAlive();
  ProtectDataConnection();
}

void TCustomFtpCli::DataSocketGetSessionConnected(TWSocket* /*Sender*/, uint16_t Error) {
  BindRetrieveHandlers();
  MarkSendingStarted();
  if (Error != 0) {
    FailDataConnection(Error);
    return;
  }
  FTransfer.Reach(DataStage::Open);
  KeepTransferAlive();
  ProtectDataConnection();
}

void TCustomFtpCli::DataSocketGetDataAvailable(TWSocket* /*Sender*/, uint16_t /*Error*/) {
  if (FSecurity.data_protected && !FTransfer.Reached(HandshakeStage::Done)) {
    FailUnprotectedData("carried data");
    return;
  }
  if (!Progress()) return;
  char buffer[kReceiveBlock];
  const int len = FDataSocket->Receive(buffer, kReceiveBlock);
  if (len == 0) return;
  if (len < 0) {
    if (FDataSocket->State() == wsConnected && FDataSocket->LastError() != wsock::kWSAEWOULDBLOCK) {
      TriggerDisplay("! Data: Receive error " + std::to_string(FDataSocket->LastError()));
      FDataSocket->Shutdown(2);
    }
    return;
  }
  FTransfer.transferred_bytes += len;
  if (FLocalStream != nullptr && FLocalStream->Write(buffer, len) != len) {
    FailLocalWrite();
    return;
  }
  if (FDisplayFileFlag) DisplayReceivedBlock(buffer, len);
}

void TCustomFtpCli::FailUnprotectedData(const std::string& What) {
  const std::string why = "426 The data connection " + What + " before its TLS handshake was done";
  TriggerDisplay("! " + why);
  EndRequest({.code = kCodeAborted, .message = why, .replaces_message = true});
}

void TCustomFtpCli::FailLocalWrite() {
  // The server may well have sent everything and answer 226; the file is
  // still incomplete, so the transfer must not end as a success.
  FTransfer.local_write_failed = true;
  RecordOutcome({.message = "Error writing local file"});
  TriggerDisplay("! Error writing local file");
  FDataSocket->Shutdown(2);
}

void TCustomFtpCli::DisplayReceivedBlock(const char* data, int len) {
  if (FDisplayFileMode == ftpBinary) {
    TriggerDisplayFile(std::string(data, static_cast<size_t>(len)));
    return;
  }
  // Each block is cut on its own: a line split between two blocks reaches the
  // handler as two pieces, and a run of line ends gives no empty lines.
  int p = 0;
  do {
    int end = p;
    while (end < len && !IsLineEnd(data[end])) ++end;
    TriggerDisplayFile(std::string(data + p, static_cast<size_t>(end - p)));
    p = end;
    while (p < len && IsLineEnd(data[p])) ++p;
  } while (p < len);
}

void TCustomFtpCli::DataSocketGetSessionClosed(TWSocket* /*Sender*/, uint16_t Error) {
  if (Ended()) return;
  if (FSecurity.data_protected && !FTransfer.Reached(HandshakeStage::Done) && Error == 0 && !FTransfer.closed_by_us) {
    FailUnprotectedData("was closed");
    return;
  }
  DestroyLocalStream();
  FTransfer.data_closed = true;
  if (Error != 0) {
    FTransfer.data_end = TransferState::DataEnd::Failed;
    FTransfer.data_error = Error;
  }
  StartTransferWatchdog();  // now for the final reply
  Next3GetAsync();
}

// ---- Replies ------------------------------------------------------------------

void TCustomFtpCli::Next1GetAsync() {
  DisplayLastResponse();
  if (IsPreliminaryOk(FReplyCode)) {
    FTransfer.Reach(CommandStage::Accepted);
    FRequest.reply_handler = &TCustomFtpCli::Next2GetAsync;
    ProtectDataConnection();
    return;
  }
  if (FallBackAfterTransferReply()) return;
  FRequest.reply_handler = nullptr;
  FResumeAt = 0;
  EndRequest(static_cast<uint16_t>(FReplyCode), FLastResponse);
}

void TCustomFtpCli::Next2GetAsync() {
  DisplayLastResponse();
  // Any positive completion reply ends the transfer well, as a repeated 125
  // always has.
  if (FReplyCode == 125 || (FReplyCode >= 200 && FReplyCode < 300)) {
    FTransfer.final_reply_ok = true;
    Next3GetAsync();
    return;
  }
  // What arrived so far stays in the local file.
  TriggerDisplay("! RETR/LIST/NLST Failed");
  EndRequest(static_cast<uint16_t>(FReplyCode), FLastResponse);
}

void TCustomFtpCli::Next3GetAsync() {
  if (Ended() || !FTransfer.final_reply_ok || !FTransfer.data_closed) return;
  TransfertStats();
  FResumeAt = 0;
  if (FTransfer.data_end == TransferState::DataEnd::Failed) NoteDataFailure(FTransfer.data_error);
  EndRequest(FTransfer.data_end == TransferState::DataEnd::Failed ? FTransfer.data_error
             : FTransfer.local_write_failed                      ? kCodeNoDataConnection
                                                                 : 0);
}
