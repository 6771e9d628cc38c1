// How a request ends. Every outcome is written by RecordOutcome, and every
// end goes through EndRequest, which records the outcome and then reports
// it: once per request, from a posted message. Inside a sequence each step's
// success hands on to the next step instead; the sequence reports once, at
// its end or at the first failure.
#include <utility>

#include "ftp/custom_ftp_cli.h"
#include "ftp/reply_codes.h"
#include "platform/message_window.h"
#include "platform/watchdog.h"

// A sequence's steps end one by one, each with its own mark; the request
// ends once, when the sequence does.
bool TCustomFtpCli::Ended() const {
  return FSequence.continuation != nullptr ? FSequence.step_ended : FRequest.reported;
}

void TCustomFtpCli::BeginRequest() {
  ++FRequestsStarted;
  if (FSequence.continuation != nullptr)
    FSequence.step_ended = false;
  else
    FRequest.reported = false;
}

void TCustomFtpCli::RecordOutcome(const Outcome& Result) {
  if (!Result.response.empty()) {
    FLastResponse = Result.response;
    if (Result.code) FReplyCode = *Result.code;
  }
  if (Result.reply_code) FReplyCode = *Result.reply_code;
  if (Result.code) FRequest.result = *Result.code;
  const bool failed = Result.code ? *Result.code != 0 : !Result.message.empty();
  if (!failed) return;
  const std::string& message = Result.message.empty() ? FLastResponse : Result.message;
  if (Result.replaces_message || FRequest.error_message.empty()) FRequest.error_message = message;
}

void TCustomFtpCli::ClearOutcome() {
  FRequest.result = 0;
  FRequest.error_message.clear();
}

void TCustomFtpCli::EndRequest(const Outcome& Result) {
  if (Ended()) return;
  RecordOutcome(Result);
  TriggerRequestDone(Result.reported_as.value_or(static_cast<uint16_t>(FRequest.result)));
}

void TCustomFtpCli::EndRequest(uint16_t Code, const std::string& Response) {
  EndRequest(Outcome{.code = Code, .response = Response});
}

void TCustomFtpCli::TriggerRequestDone(uint16_t Error) {
  if (Ended()) return;
  if (FSequence.continuation != nullptr)
    FSequence.step_ended = true;
  else
    FRequest.reported = true;
  FRequest.awaiting_reply = false;
  FTransferWatchdog->Disarm();
  FDeliveryPoll->Disarm();
  FDataTlsDelay->Disarm();
  // The command's final reply is still to come: it must not pass for the
  // answer to whatever is sent next.
  if (FConnection.reply_due) {
    FConnection.reply_due = false;
    FConnection.replies_owed += 1 + std::exchange(FPipelining.connection.replies_due_after, 0);
    FConnection.owed_reply_is_failure = false;
  }

  if (Error == 0 && FSequence.continuation != nullptr) {
    if (FState != ftpAbort) StateChange(ftpInternalReady);
    (this->*FSequence.continuation)();
    return;
  }

  FRequest.reported = true;
  StateChange(ftpReady);
  // A port step run alone prepares the data connection of the transfer
  // step the caller starts next; only that transfer releases it.
  if (Error != 0 || FRequest.step != ftpFctPort) ReleaseDataConnection();
  if (FSequence.running && FSequence.saved_reply_code >= 0) {
    FLastResponse = FSequence.saved_response;
    FReplyCode = FSequence.saved_reply_code;
  }
  FSequence.running = false;
  // Whatever happened, the steps of a sequence never outlive its completion.
  FSequence.continuation = nullptr;
  FSequence.pending = TFtpFctSet();
  FWindowHandle->PostMessage(WM_FTP_REQUEST_DONE, 0, Error);
}

void TCustomFtpCli::ReleaseDataConnection() {
  // Handlers go first: a transfer's close handler must not run after the
  // outcome is reported and judge the transfer a second time.
  RemoveDataHandlers();
  FDataSocket->OnSessionAvailable = nullptr;
  FDataSocket->OnSessionConnected = nullptr;
  if (FDataSocket->State() != wsClosed) FDataSocket->Close();
  DestroyLocalStream();
}

void TCustomFtpCli::WMFtpRequestDone(intptr_t LParam) {
  if (OnRequestDone) OnRequestDone(this, FRequest.request, static_cast<uint16_t>(LParam));
}

TCustomFtpCli::Outcome TCustomFtpCli::CutOffOutcome(uint16_t CloseError) const {
  // A request whose reply never came must not look successful. An aborted
  // sequence keeps 0: its continuation then ends it with 426 itself.
  if (!FRequest.awaiting_reply || Ended() || FRequest.result != 0) return {};
  uint16_t code;
  std::string why;
  if (FState == ftpAbort) {
    if (FSequence.running) return {};
    code = kCodeAborted;
    why = "Request aborted";
  } else if (CloseError != 0) {
    code = CloseError;
    why = WSocketErrorDesc(CloseError);
  } else {
    code = kCodeServiceClosing;
    why = "Connection closed by the server";
  }
  return {.code = code, .message = std::to_string(code) + " " + why};
}
