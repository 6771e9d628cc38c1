// Store and append transfers: STOR and APPE. The source (LocalFileName, or
// the caller's stream) goes out over the data connection in blocks of 1514
// bytes, one block per data-sent event, with OnProgress before each. The
// transfer ends only when both the data connection has closed (or, once the
// whole source is sent, our sending side is shut) and the server's final
// positive reply has arrived, whichever comes first: the stages and flags
// make every order of accept, preliminary reply, close and final reply end
// the same way.
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "ftp/custom_ftp_cli.h"
#include "ftp/reply_codes.h"
#include "platform/file_stream.h"
#include "platform/message_window.h"
#include "platform/stream.h"
#include "platform/tick_count.h"
#include "platform/watchdog.h"
#include "platform/wsocket_errors.h"

namespace {

// Some servers end a store with 200 or 250 rather than 226: any positive
// completion reply means the file arrived.
bool IsFinalOk(int32_t code) { return code >= 200 && code < 300; }

// A server that will not take data before its preliminary reply says so
// with one of these, or ends the data connection early.
bool SaysDataRefused(int32_t code) { return code == kCodeCannotOpenData || code == kCodeAborted; }

}  // namespace

void TCustomFtpCli::ExecPutAsync() {
  if (!FSequence.running) FRequest.request = ftpPutAsync;
  DoPutAppendAsync(StoreDirection::Store);
}

void TCustomFtpCli::ExecAppendAsync() {
  if (!FSequence.running) FRequest.request = ftpAppendAsync;
  DoPutAppendAsync(StoreDirection::Append);
}

// ---- Start ----------------------------------------------------------------

void TCustomFtpCli::DoPutAppendAsync(StoreDirection Direction) {
  if (!FConnection.connected) {
    HandleError("STOR/APPE: not connected");
    return;
  }
  if (FLocalFileName.empty() && !FCallerStream) {
    HandleError("LocalFileName empty");
    return;
  }
  if (RefuseLineEnds(FHostFileName)) return;
  // Starting over a running request would take its reply for ours.
  if (!CheckReady()) return;
  ResetTransferState();
  FPipelining.transfer.store_follows = std::exchange(FPipelining.next_store_follows, false);
  FRequest.step = Direction == StoreDirection::Append ? ftpFctAppend : ftpFctPut;
  BeginRequest();
  StartTransferWatchdog();

  bool cancel = false;
  TriggerReadyToTransmit(cancel);
  if (cancel) {
    FailStore(kCodeAborted, "426 Transmit cancelled by application");
    return;
  }
  FDataSocket->OnSessionAvailable = DataSocketEvent(&TCustomFtpCli::DataSocketPutSessionAvailable);
  if (!PrepareLocalStream(FileAccess::Read)) {
    FailStore(kCodeAborted, "426 Unable to open local file " + FLocalFileName);
    return;
  }
  // Passive: the command goes out once the data connection is up. Until
  // then the request is outstanding all the same: losing the control
  // connection meanwhile must fail it.
  if (PassiveInUse()) {
    FRequest.awaiting_reply = true;
    FPipelining.transfer.eager = PipeliningInUse();
    if (StartPassiveConnect(&TCustomFtpCli::DataSocketPutSessionConnected, kCodeAborted) && FPipelining.transfer.eager)
      SendStoreCommand();
    return;
  }
  SendStoreCommand();
  TakeEarlyDataConnection(&TCustomFtpCli::DataSocketPutSessionAvailable);
}

void TCustomFtpCli::FailStore(uint16_t Code, const std::string& Text) {
  TriggerDisplay("! " + Text);
  // The end releases the listener too, so no server can connect late.
  EndRequest({.code = Code, .reply_code = Code, .message = Text, .replaces_message = true});
}

void TCustomFtpCli::SendStoreCommand() {
  StateChange(ftpWaitingResponse);
  FRequest.awaiting_reply = true;
  FRequest.reply_handler = &TCustomFtpCli::Next1PutAsync;
  SendCommand((FRequest.step == ftpFctAppend ? "APPE " : "STOR ") + FHostFileName);
  FTransfer.Reach(CommandStage::Sent);
  ProtectDataConnection();
}

// ---- Data connection ------------------------------------------------------

void TCustomFtpCli::InstallPutHandlers() {
  FDataSocket->OnSessionClosed = DataSocketEvent(&TCustomFtpCli::DataSocketPutSessionClosed);
  FDataSocket->OnDataAvailable = DataSocketEvent(&TCustomFtpCli::DataSocketPutDataAvailable);
  FDataSocket->OnDataSent = DataSocketEvent(&TCustomFtpCli::DataSocketPutDataSent);
}

void TCustomFtpCli::DataSocketPutSessionAvailable(TWSocket* /*Sender*/, uint16_t /*Error*/) {
  if (!AcceptDataConnection(&TCustomFtpCli::InstallPutHandlers)) return;
  int send_buffer = 0;
  int length = sizeof send_buffer;
  if (FDataSocket->GetSockOpt(SOL_SOCKET, SO_SNDBUF, &send_buffer, &length) != 0) {
    FailSendBufferQuery();
    return;
  }
  LingerWhileDelivering();
  FTransfer.Reach(DataStage::Open);
  KeepTransferAlive();
  ProtectDataConnection();
  // Whichever of accept and preliminary reply comes second starts sending.
  if (FTransfer.Reached(CommandStage::Accepted) && !FTransfer.sending)
    FWindowHandle->PostMessage(WM_FTP_SENDDATA, 0, 0);
}

void TCustomFtpCli::FailSendBufferQuery() {
  // Sending would never start, so the request ends here; it must not wait
  // for a final reply that the server cannot give without our data.
  EndRequest(kCodeAborted, "426 winsock.getsockopt(SO_SNDBUF) failed");
  HandleError("winsock.getsockopt(SO_SNDBUF) failed");
}

void TCustomFtpCli::DataSocketPutSessionConnected(TWSocket* /*Sender*/, uint16_t Error) {
  // Whatever the server sends on a store connection is dropped by the socket.
  FDataSocket->OnSessionClosed = DataSocketEvent(&TCustomFtpCli::DataSocketPutSessionClosed);
  FDataSocket->OnDataAvailable = nullptr;
  FDataSocket->OnDataSent = nullptr;
  LingerWhileDelivering();
  FTransfer.Reach(DataStage::Open);
  MarkSendingStarted();
  KeepTransferAlive();
  if (Error != 0) {
    DropPipeliningAfterStoreFailure();
    FailDataConnection(Error);
    return;
  }
  if (!FPipelining.transfer.eager) {
    SendStoreCommand();
    return;
  }
  // The server reads the data once it has taken the command; a refusal
  // still comes as the final reply.
  FDataSocket->OnDataSent = DataSocketEvent(&TCustomFtpCli::DataSocketPutDataSent);
  DataSocketPutDataSent(FDataSocket.get(), 0);
}

// What is still on its way when the connection closes (our close_notify, or
// bytes queued after an abort) must reach the server too, for as long as the
// server keeps taking them.
void TCustomFtpCli::LingerWhileDelivering() {
  constexpr int32_t kMaxLingerSeconds = 24 * 3600;
  FDataSocket->LingerOnOff = wsLingerOff;
  FDataSocket->LingerTimeout = FTimeout > 0 ? std::min(FTimeout, kMaxLingerSeconds) : 0;
  FDataSocket->SetLingerOption();
}

void TCustomFtpCli::WMFtpSendData() {
  // The request may have ended while this message waited in the queue.
  if (Ended() || FLocalStream == nullptr) return;
  MarkSendingStarted();
  DataSocketPutDataSent(FDataSocket.get(), 0);
}

void TCustomFtpCli::MarkSendingStarted() {
  FTransfer.sending = true;
  FTransfer.start_tick = GetTickCount();
}

void TCustomFtpCli::DataSocketPutDataAvailable(TWSocket* /*Sender*/, uint16_t /*Error*/) {
  char scratch[2048];
  FDataSocket->Receive(scratch, sizeof scratch);
}

void TCustomFtpCli::DataSocketPutSessionClosed(TWSocket* /*Sender*/, uint16_t Error) {
  if (Ended()) return;
  DestroyLocalStream();
  FTransfer.data_closed = true;
  // A connection the server ended before the source was sent whole leaves a
  // truncated file, whatever the server replies then. Once our side has sent
  // everything and its own close_notify, a server that hangs up without one
  // cuts nothing of ours short: its final reply alone tells whether it read
  // the file.
  const bool harmless = Error == wsock::kTlsTruncated && FTransfer.Reached(DataStage::SendingShut);
  if (Error != 0 && !harmless) {
    FTransfer.data_end = TransferState::DataEnd::Failed;
    FTransfer.data_error = Error;
  } else if (!FTransfer.closed_by_us) {
    FTransfer.data_end = TransferState::DataEnd::CutShort;
  }
  StartTransferWatchdog();  // now for the final reply
  const bool whole = FTransfer.closed_by_us && FTransfer.data_end == TransferState::DataEnd::Whole;
  const PipeliningState::OnTransfer& pipe = FPipelining.transfer;
  if (pipe.eager && pipe.store_follows && whole && !FTransfer.final_reply_ok) SendPassiveAhead();
  Next3PutAsync();
}

// ---- Send loop --------------------------------------------------------------

void TCustomFtpCli::DataSocketPutDataSent(TWSocket* /*Sender*/, uint16_t Error) {
  // Once the source is sent whole, the connection stays open only for the
  // final reply (EndSending): its data-sent events report nothing new.
  if (FLocalStream == nullptr || FTransfer.Reached(DataStage::SourceSent)) return;
  if (!Progress()) return;
  // The progress handler may have ended everything, the stream with it.
  if (FLocalStream == nullptr) return;
  if (Error != 0) {
    TriggerDisplay("! Error #" + std::to_string(Error) + " sending data");
    FDataSocket->Close();
    return;
  }
  const bool may_send = FTransfer.Reached(CommandStage::Accepted) || FPipelining.transfer.eager;
  if (FTransfer.Reached(DataStage::SourceSent) || !may_send || !FTransfer.Reached(DataStage::Open)) return;
  SendNextBlock();
}

void TCustomFtpCli::SendNextBlock() {
  int64_t count;
  try {
    count = FLocalStream->Read(FTransfer.send_buffer.data(), static_cast<int64_t>(FTransfer.send_buffer.size()));
  } catch (...) {
    count = -1;
  }
  if (count > 0) {
    FTransfer.transferred_bytes += count;
    FDataSocket->Send(FTransfer.send_buffer.data(), static_cast<int>(count));
    return;  // the next data-sent event brings the next block
  }
  if (count < 0) {
    // The server keeps what it got, but the request must not pass for a
    // whole upload.
    FTransfer.source_read_failed = true;
    TriggerDisplay("! Error reading file");
  }
  // A close raises the session-closed handler before it returns, and that
  // handler judges the transfer by these marks.
  FTransfer.Reach(DataStage::SourceSent);
  FTransfer.closed_by_us = true;
  // Pipelined, the file is confirmed by the final reply alone: the close
  // hands what is still queued to the system and the next command goes on.
  if (FPipelining.transfer.eager)
    CloseDataConnection();
  else
    EndSending();
}

// The end of our stream is what tells the server the file is whole, and its
// final reply comes only once it has read every byte: that reply is the
// proof, so the store never waits for the last acknowledgement before
// saying it is done. The connection stays half open until the reply or the
// server's close, because on a slow path the kernel may still hold megabytes
// when the last block is handed over: every byte the server acknowledges
// meanwhile counts as the transfer moving.
void TCustomFtpCli::EndSending() {
  // The server would never see a TLS session whose handshake our end cut.
  if (FDataSocket->TlsHandshaking()) {
    FTransfer.close_after_tls = true;
    return;
  }
  FDataSocket->Shutdown(1);
  FTransfer.Reach(DataStage::SendingShut);
  WatchDelivery();
}

void TCustomFtpCli::WatchDelivery() {
  constexpr int kLookAgainMs = 100;
  if (Ended() || FDataSocket->State() != wsConnected) return;
  const int64_t undelivered = FDataSocket->UndeliveredBytes();
  if (undelivered <= 0) {
    FTransfer.Reach(DataStage::Delivered);
    StartTransferWatchdog();  // now for the final reply
    return;
  }
  if (undelivered != FTransfer.undelivered) KeepTransferAlive();
  FTransfer.undelivered = undelivered;
  FDeliveryPoll->Arm(kLookAgainMs);
}

// ---- Replies ----------------------------------------------------------------

void TCustomFtpCli::Next1PutAsync() {
  DisplayLastResponse();
  if (!IsPreliminaryOk(FReplyCode)) {
    if (FallBackAfterTransferReply()) return;
    if (SaysDataRefused(FReplyCode)) DropPipeliningAfterStoreFailure();
    FRequest.reply_handler = nullptr;
    FResumeAt = 0;
    EndRequest(static_cast<uint16_t>(FReplyCode));
    return;
  }
  FTransfer.Reach(CommandStage::Accepted);
  FRequest.reply_handler = &TCustomFtpCli::Next2PutAsync;
  ProtectDataConnection();
  // A pipelined store sends from the moment it is connected.
  if (FPipelining.transfer.eager) return;
  if (PassiveInUse()) {
    FDataSocket->OnDataSent = DataSocketEvent(&TCustomFtpCli::DataSocketPutDataSent);
    DataSocketPutDataSent(FDataSocket.get(), 0);
  } else if (FTransfer.Reached(DataStage::Open) && !FTransfer.sending) {
    FWindowHandle->PostMessage(WM_FTP_SENDDATA, 0, 0);
  }
}

void TCustomFtpCli::Next2PutAsync() {
  DisplayLastResponse();
  FRequest.awaiting_reply = false;
  if (IsFinalOk(FReplyCode)) {
    FTransfer.final_reply_ok = true;
    Next3PutAsync();
    return;
  }
  TriggerDisplay("! STOR Failed");
  if (SaysDataRefused(FReplyCode)) DropPipeliningAfterStoreFailure();
  EndRequest(static_cast<uint16_t>(FReplyCode));
}

void TCustomFtpCli::Next3PutAsync() {
  // Once our sending side is shut, the server's close adds nothing to its
  // final reply; the end releases the connection gracefully.
  const bool data_done = FTransfer.data_closed || FTransfer.Reached(DataStage::SendingShut);
  if (Ended() || !FTransfer.final_reply_ok || !data_done) return;
  TransfertStats();
  FResumeAt = 0;
  // The server's close of a half-closed connection may come while the next
  // step of a sequence runs: nothing of this store may answer for that step.
  if (!FTransfer.data_closed) ReleaseDataConnection();
  if (FTransfer.source_read_failed) {
    // LastResponse keeps the server's reply: it did receive an orderly end.
    EndRequest({.code = kCodeAborted,
                .message = FLocalFileName.empty() ? "426 Error reading the local stream"
                                                  : "426 Error reading local file " + FLocalFileName});
    return;
  }
  switch (FTransfer.data_end) {
    case TransferState::DataEnd::Whole:
      EndRequest(0);
      return;
    case TransferState::DataEnd::CutShort:
      DropPipeliningAfterStoreFailure();
      NoteDataFailure(0);
      EndRequest(kCodeAborted);
      return;
    case TransferState::DataEnd::Failed:
      DropPipeliningAfterStoreFailure();
      NoteDataFailure(FTransfer.data_error);
      EndRequest(FTransfer.data_error);
      return;
  }
}
