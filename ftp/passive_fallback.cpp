// Active mode is the first choice, but behind a router that translates
// addresses the server's connection back to us never arrives: the PORT
// command names an address the server cannot reach, the server refuses it,
// or says 425 after trying, or its connect is swallowed and nothing comes.
// Then the step is repeated once in passive mode within the same request,
// and the session stays passive, so the next transfers do not wait again.
#include "ftp/custom_ftp_cli.h"
#include "ftp/reply_codes.h"
#include "ftp/reply_fit.h"
#include "platform/address_list.h"
#include "platform/watchdog.h"

namespace {

// Replies to a transfer command that mean the data connection could not be
// made: "can't open data connection", "connection closed; transfer aborted".
// A 421 closes the session, whatever the server meant by it.
bool SaysNoDataConnection(int32_t code) { return code == kCodeCannotOpenData || code == kCodeAborted; }

// A refusal of the command as such, not of this moment: asking again
// would only be refused again.
bool RefusedOutright(int32_t code) { return code >= kCodeFirstPermanentError && code < kCodePastLastReply; }

}  // namespace

std::string TCustomFtpCli::PassiveCommand() const {
  return IsIPv6Address(FControlSocket->Addr()) ? "EPSV" : "PASV";
}

bool TCustomFtpCli::FallBackToPassive(const std::string& Why) {
  if (PassiveInUse() || FConnection.passive_refused || !FConnection.connected || FState == ftpAbort || Ended())
    return false;
  FConnection.active_failed = true;
  FConnection.active_failure = Why;
  // A restarted transfer would need its REST again: the server forgets the
  // offset with the failed command. It fails as before; the next one is
  // passive.
  const bool restarted = FRequest.step != ftpFctPort && FResumeAt > 0;
  TriggerDisplay("! Active mode failed (" + Why + "), passive mode from now on");
  if (restarted) return false;

  // A server that connects late must find nobody listening.
  RemoveDataHandlers();
  FDataSocket->OnSessionAvailable = nullptr;
  if (FDataSocket->State() != wsClosed) FDataSocket->Close();
  // The failed command's final reply may still be on its way; it must not
  // pass for the answer to the passive command.
  if (FConnection.reply_due) {
    FConnection.reply_due = false;
    ++FConnection.replies_owed;
    FConnection.owed_reply_is_failure = FConnection.replies_owed == 1;
  }
  FConnection.repeated_step = FRequest.step;
  ClearOutcome();
  FRequest.awaiting_reply = false;
  StateChange(ftpInternalReady);
  StartTransferWatchdog();
  ExecAsync(FRequest.request, PassiveCommand(), {kCodePassive, kCodeExtendedPassive}, &TCustomFtpCli::RepeatStepPassively);
  return true;
}

bool TCustomFtpCli::FallBackAfterTransferReply() {
  if (FTransfer.Reached(DataStage::Open) || !SaysNoDataConnection(FReplyCode)) return false;
  return FallBackToPassive(FLastResponse);
}

void TCustomFtpCli::PortStepDone() {
  // A 421 closes the session anyway; anything else refusing PORT (or EPRT)
  // is a server, or a router in between, that will not connect back.
  if (FRequest.result != 0 && FReplyCode != kCodeServiceClosing && FallBackToPassive(FLastResponse)) return;
  EndRequest(static_cast<uint16_t>(FRequest.result));
}

// Behind a router, passive mode is what works; but some servers offer
// only active mode. Such a server refuses PASV outright, and EPSV too (a
// server that knows EPSV takes it on an IPv4 connection as well): then the
// port step runs again in active mode, and every later one of the
// connection is active from the start.
void TCustomFtpCli::PassiveStepDone() {
  const int32_t code = FReplyCode;
  if (FRequest.result == 0 || !RefusedOutright(code) || !FConnection.connected) {
    EndRequest(static_cast<uint16_t>(FRequest.result));
    return;
  }
  const std::string refused = CommandVerb(FConnection.passive_refusal.empty() ? PassiveCommand() : "EPSV");
  FConnection.passive_refusal += (FConnection.passive_refusal.empty() ? "" : ", ") + refused + ": " + FLastResponse;
  const bool epsv_left = refused == "PASV";
  if (!epsv_left) {
    FConnection.passive_refused = true;
    TriggerDisplay("! Passive mode refused (" + FConnection.passive_refusal + "), active mode from now on");
  }
  ClearOutcome();
  FRequest.awaiting_reply = false;
  StateChange(ftpInternalReady);
  if (epsv_left) {
    ExecAsync(FRequest.request, "EPSV", {kCodeExtendedPassive}, &TCustomFtpCli::PassiveStepDone);
    return;
  }
  PortAsync();
}

bool TCustomFtpCli::RefusesFallBack(const ReplyLine& Line) const {
  return FConnection.repeated_step != ftpFctNone && FState == ftpWaitingResponse && Line.IsFinal() &&
         Line.code >= 500 && Line.code <= 504;
}

void TCustomFtpCli::RepeatStepPassively() {
  if (FRequest.result != 0) {
    FailAsActiveModeDid();
    return;
  }
  const TFtpFct step = FConnection.repeated_step;
  FConnection.repeated_step = ftpFctNone;
  // A port step is complete now; the transfer step that follows it is
  // passive by itself.
  if (step == ftpFctPort) {
    EndRequest(0);
    return;
  }
  FTransferWatchdog->Disarm();
  StateChange(ftpInternalReady);
  FRequest.step = step;
  switch (step) {
    case ftpFctPut: ExecPutAsync(); break;
    case ftpFctAppend: ExecAppendAsync(); break;
    case ftpFctGet: ExecGetAsync(); break;
    case ftpFctDir: ExecDirAsync(); break;
    case ftpFctLs: ExecLsAsync(); break;
    default: EndRequest(0); break;
  }
}

// The server refuses passive mode as well. What the user can act on is why
// active mode failed, so the transfer fails with that; and since passive
// mode is no way out with this server, the next transfer tries active mode
// again, which may well work for it.
void TCustomFtpCli::FailAsActiveModeDid() {
  TriggerDisplay("! Passive mode refused too (" + FLastResponse + "), active mode again for the next transfer");
  FConnection.repeated_step = ftpFctNone;
  FConnection.active_failed = false;
  const std::string& why = FConnection.active_failure;
  const int32_t code = ReplyCodeOf(why);
  EndRequest({.code = static_cast<uint16_t>(code != 0 ? code : kCodeAborted),
              .message = code != 0 ? why : "426 Active mode failed: " + why,
              .replaces_message = true});
}
