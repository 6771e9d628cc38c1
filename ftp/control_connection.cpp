// The control connection: name look-up, connect, the welcome, sending
// commands, splitting received bytes into reply lines and judging the final
// line of each reply, the close of the connection and the local abort.
#include <algorithm>

#include "ftp/custom_ftp_cli.h"
#include "ftp/reply_parsing.h"
#include "platform/exception.h"

namespace {

std::string SocketFailureText(int error) {
  return "500 " + WSocketErrorDesc(error) + " (Winsock error #" + std::to_string(error) + ")";
}

constexpr uint16_t kCodeServiceClosing = 421;
constexpr uint16_t kCodeAborted = 426;

}  // namespace

// ---- Opening --------------------------------------------------------------

void TCustomFtpCli::OpenAsync() {
  if (!CheckReady()) return;
  if (FControlConnected) {
    HandleError("FTP component already connected");
    return;
  }
  if (!FInSequence) FCurrentRequest = ftpOpenAsync;
  FDoneReported = false;
  FAwaitingReply = true;
  FReceiveBuffer.Clear();
  FRequestResult = 0;
  FDnsResult.clear();
  StateChange(ftpDnsLookup);
  // A dotted address completes inside this call; an empty host throws out of
  // it and leaves the client in ftpDnsLookup until AbortAsync.
  FControlSocket->DnsLookup(GetConnectionType() == ftpProxy ? FProxyServer : FHostName);
}

void TCustomFtpCli::FailWithSocketError(int Error) {
  FLastResponse = SocketFailureText(Error);
  FReplyCode = 500;
  FRequestResult = 500;
  SetErrorMessage();
}

void TCustomFtpCli::ControlSocketDnsLookupDone(TWSocket* /*Sender*/, uint16_t Error) {
  if (Error != 0) {
    FailWithSocketError(Error);
    TriggerRequestDone(Error);
    return;
  }
  FDnsResult = FControlSocket->DnsResult();
  FControlSocket->SetAddr(FDnsResult);
  FControlSocket->SetProto("tcp");
  FControlSocket->SetPort(FPort);
  StateChange(ftpWaitingBanner);
  try {
    FControlSocket->Connect();
  } catch (Exception& e) {
    FLastResponse = std::string("500 ") + e.ClassName() + ": " + e.what();
    FReplyCode = 500;
    FRequestResult = 500;
    SetErrorMessage();
    TriggerRequestDone(500);
  }
}

void TCustomFtpCli::ControlSocketSessionConnected(TWSocket* /*Sender*/, uint16_t Error) {
  if (Error == 0) {
    // Connected, but the request goes on until the welcome has arrived.
    FControlConnected = true;
    return;
  }
  FailWithSocketError(Error);
  FContinuation = nullptr;
  TriggerRequestDone(Error);
  FControlSocket->Close();
  StateChange(ftpReady);
}

// ---- Sending --------------------------------------------------------------

void TCustomFtpCli::SendCommand(const std::string& Cmd) {
  static const std::string kPass = "PASS ";
  const bool is_pass = Cmd.compare(0, kPass.size(), kPass) == 0;
  // Handlers and the display never see the password; what they change in the
  // masked text is therefore not sent either.
  std::string shown = is_pass ? kPass + std::string(Cmd.size() - kPass.size(), '*') : Cmd;
  if (OnCommand) OnCommand(this, shown);
  TriggerDisplay("> " + shown);
  if (FControlSocket->State() == wsConnected) FControlSocket->SendStr((is_pass ? Cmd : shown) + "\r\n");
}

void TCustomFtpCli::ExecAsync(TFtpRequest RqType, const std::string& Cmd,
                              std::initializer_list<uint16_t> OkResponses, TFtpNextProc DoneAsync) {
  if (!CheckReady()) return;
  if (!FControlConnected) {
    HandleError("FTP component not connected");
    return;
  }
  if (!FInSequence) FCurrentRequest = RqType;

  const size_t count = std::min(OkResponses.size(), FExpectedCodes.size() - 1);
  std::copy_n(OkResponses.begin(), count, FExpectedCodes.begin());
  FExpectedCodes[count] = 0;

  FDoneReported = false;
  FAwaitingReply = true;
  FReplyHandler = &TCustomFtpCli::NextExecAsync;
  FDoneHandler = DoneAsync;
  StateChange(ftpWaitingResponse);
  SendCommand(Cmd);
}

// ---- Receiving ------------------------------------------------------------

void TCustomFtpCli::ControlSocketDataAvailable(TWSocket* /*Sender*/, uint16_t Error) {
  const int received = FControlSocket->Receive(FReceiveBuffer.FreeSpace(), FReceiveBuffer.FreeLength());
  if (received == 0) {
    // The peer closed, or the buffer is full without a line end: either way
    // nothing more can be read from this connection.
    FControlSocket->Close();
    return;
  }
  if (received < 0) return;
  FReceiveBuffer.Commit(received);

  while (FReceiveBuffer.Length() > 0) {
    if (!FReceiveBuffer.TakeLine(FOptions.Contains(ftpAcceptLF), FLastResponse)) return;
    if (OnResponse) OnResponse(this);
    if (FState == ftpWaitingBanner) {
      if (!HandleBannerLine(Error)) return;
    } else if (FState == ftpWaitingResponse) {
      HandleResponseLine();
    } else {
      DisplayLastResponse();
    }
  }
}

bool TCustomFtpCli::HandleBannerLine(uint16_t Error) {
  DisplayLastResponse();
  const TReplyLine line = ClassifyReplyLine(FLastResponse);
  if (line.IsReply) FReplyCode = line.Code;
  if (!line.IsFinal()) return true;

  FAwaitingReply = false;
  if (FReplyCode != 220) {
    // The close completes the open with the welcome's code, through the
    // session-closed handler; what else was received no longer matters.
    SetErrorMessage();
    FRequestResult = FReplyCode;
    FControlSocket->Close();
    return false;
  }
  StateChange(ftpConnected);
  if (OnSessionConnected) OnSessionConnected(this, Error);
  TriggerRequestDone(0);
  return true;
}

void TCustomFtpCli::HandleResponseLine() {
  const TReplyLine line = ClassifyReplyLine(FLastResponse);
  if (line.IsReply) FReplyCode = line.Code;
  if (!line.IsFinal()) return;
  if (FReplyHandler == nullptr) {
    HandleError("Program error: FNext is nil");
    return;
  }
  (this->*FReplyHandler)();
}

// ---- Judging a reply ------------------------------------------------------

void TCustomFtpCli::NextExecAsync() {
  DisplayLastResponse();
  const TReplyLine line = ClassifyReplyLine(FLastResponse);
  if (line.IsReply) FReplyCode = line.Code;
  if (!line.IsFinal()) return;
  FAwaitingReply = false;

  bool ok = false;
  if (FExpectedCodes[0] == 0) {
    ok = FReplyCode < 500;
  } else {
    for (int32_t code : FExpectedCodes) {
      if (code == 0) break;
      if (code == FReplyCode) {
        ok = true;
        break;
      }
    }
  }
  if (ok) {
    FRequestResult = 0;
  } else {
    FRequestResult = FReplyCode;
    SetErrorMessage();
  }
  if (FPassive && FReplyCode == 227) FPassiveReply = FLastResponse;
  ExtractMoreResults();

  if (FDoneHandler != nullptr)
    (this->*FDoneHandler)();
  else
    TriggerRequestDone(static_cast<uint16_t>(FRequestResult));
}

void TCustomFtpCli::ExtractMoreResults() {
  if (FRequestResult != 0) return;
  int32_t code = 0;
  switch (FCurrentStep) {
    case ftpFctSize:
      ParseNumber(ParseNumber(FLastResponse.c_str(), code), FRemoteFileSize);
      break;
    case ftpFctCwd:
    case ftpFctMkd:
    case ftpFctPwd:
    case ftpFctCDup:
      ParseQuoted(ParseNumber(FLastResponse.c_str(), code), FReplyDirectory);
      break;
    default:
      break;
  }
}

// ---- Closing and aborting -------------------------------------------------

void TCustomFtpCli::FailCutOffRequest(uint16_t CloseError) {
  // A request whose reply never came must not look successful. An aborted
  // sequence keeps 0: its continuation then ends it with 426 itself.
  if (!FAwaitingReply || FDoneReported || FRequestResult != 0) return;
  std::string why;
  if (FState == ftpAbort) {
    if (FInSequence) return;
    FRequestResult = kCodeAborted;
    why = "Request aborted";
  } else if (CloseError != 0) {
    FRequestResult = CloseError;
    why = WSocketErrorDesc(CloseError);
  } else {
    FRequestResult = kCodeServiceClosing;
    why = "Connection closed by the server";
  }
  if (FErrorMessage.empty()) FErrorMessage = std::to_string(FRequestResult) + " " + why;
}

void TCustomFtpCli::ControlSocketSessionClosed(TWSocket* /*Sender*/, uint16_t Error) {
  if (FControlConnected) {
    FControlConnected = false;
    if (FState != ftpAbort) StateChange(ftpNotConnected);
    if (OnSessionClosed) OnSessionClosed(this, Error);
  }
  if (FState != ftpAbort) StateChange(ftpInternalReady);

  FailCutOffRequest(Error);
  TriggerRequestDone(static_cast<uint16_t>(FRequestResult));
}

void TCustomFtpCli::AbortAsync() {
  const bool was_lookup = FState == ftpDnsLookup;
  StateChange(ftpAbort);
  DestroyLocalStream();
  if (was_lookup) FControlSocket->CancelDnsLookup();
  if (FControlSocket->State() != wsClosed) FControlSocket->Close();
  if (FDataSocket->State() != wsClosed) FDataSocket->Close();
  // A connect still in progress closes without a session-closed event; the
  // request it belongs to is completed here instead.
  if (FAwaitingReply && !FDoneReported) {
    FailCutOffRequest(0);
    TriggerRequestDone(static_cast<uint16_t>(FRequestResult));
  }
  DestroyLocalStream();
  FControlConnected = false;
  StateChange(ftpReady);
}

// ---- Transfers ------------------------------------------------------------

bool TCustomFtpCli::Progress() {
  bool abort = false;
  if (OnProgress) OnProgress(this, FTransferredBytes + FResumeAt, abort);
  if (abort) {
    TriggerDisplay("! Abort requested");
    FDataSocket->Close();
  }
  return !abort;
}
