// Pipelined stores. Over a long round trip a store costs its round trips,
// not its bytes: waiting for the data connection before STOR, for the
// preliminary reply before the data, and for the final reply before the
// next passive command leaves the line idle most of the time. With
// pipelining none of that waiting is done where the protocol does not need
// it; replies still come in the order the commands went out, and every one
// is matched to its own command.
//
// Under TLS the data connection's handshake needs the preliminary reply,
// and a proxy or SOCKS server in between may take the order of things
// badly, so only passive data connections in clear over a direct
// connection are pipelined.
#include <utility>

#include "ftp/custom_ftp_cli.h"
#include "ftp/reply_codes.h"

namespace {

bool IsPassiveReplyCode(int32_t code) { return code == kCodePassive || code == kCodeExtendedPassive; }

}  // namespace

bool TCustomFtpCli::PipeliningInUse() const {
  return FPipelining && PassiveInUse() && !FSecurity.data_protected && FTlsMode == ftpTlsNone &&
         FConnectionType == ftpDirect && FDataSocket->SocksServer().empty();
}

void TCustomFtpCli::DropPipelining(const std::string& Why) {
  if (!FPipelining) return;
  FPipelining = false;
  ++FPipeliningSetbacks;
  TriggerDisplay("! " + Why + "; one command at a time from now on");
}

void TCustomFtpCli::DropPassiveAhead(const std::string& Why) {
  if (FPassiveAheadRefused) return;
  FPassiveAheadRefused = true;
  ++FPipeliningSetbacks;
  TriggerDisplay("! " + Why + "; no passive command ahead of a reply from now on");
}

void TCustomFtpCli::DropPipeliningAfterStoreFailure() {
  if (FTransfer.eager) DropPipelining("A pipelined store failed");
}

// Sent once the store's data connection has closed: the server reads it
// only after it has answered the store, so it cannot cut the store short.
void TCustomFtpCli::SendPassiveAhead() {
  if (FPassiveAheadRefused || FConnection.passive_ahead != ConnectionState::Ahead::None) return;
  if (!WriteCommandLine(PassiveCommand())) return;
  FConnection.passive_ahead = ConnectionState::Ahead::AfterStore;
  FTransfer.passive_sent_ahead = true;
}

// A store that follows directly (in the new directory, after the time of
// the file before is set) need not wait for this reply to send its passive
// command.
void TCustomFtpCli::ExecBeforeStore(TFtpRequest RqType, const std::string& Cmd,
                                    std::initializer_list<uint16_t> OkResponses) {
  const bool store_follows = std::exchange(FStoreFollows, false);
  if (!StartExec(RqType, Cmd, OkResponses, nullptr)) return;
  SendCommand(Cmd);
  if (store_follows && PipeliningInUse()) SendPassiveAhead();
}

bool TCustomFtpCli::TakeReplyAhead(const ReplyLine& Line) {
  using Ahead = ConnectionState::Ahead;
  Ahead& ahead = FConnection.passive_ahead;
  const bool ends_reply = Line.IsFinal() && !Line.IsPreliminary();
  switch (ahead) {
    case Ahead::None:
    case Ahead::Kept:
      return false;
    case Ahead::AfterStore:
      if (!ends_reply) return false;
      // Some servers take the next command while the data still arrives, and
      // refuse it then, before they answer the store: a refusal after the
      // store's preliminary reply is taken for the passive command's. Had it
      // been the store's, the passive reply would follow in its place, and
      // that is caught as out of step.
      if (RunsStore() && FTransfer.accepted && Line.code >= kCodeFirstTransientError) {
        DisplayLastResponse();
        ahead = Ahead::None;
        DropPassiveAhead("The server refused the passive command sent during a store");
        return true;
      }
      // The running request's own reply; the passive command's is the next
      // one.
      ahead = Ahead::Next;
      return false;
    case Ahead::Awaited:
      if (ends_reply) ahead = Ahead::None;
      return false;
    case Ahead::Next:
      // Nobody waits for it yet: it is kept for the port step to come.
      DisplayLastResponse();
      if (ends_reply) {
        FConnection.kept_passive_reply = FLastResponse;
        ahead = Ahead::Kept;
      }
      return true;
  }
  return false;
}

void TCustomFtpCli::ForgetPassiveAhead() {
  if (FConnection.passive_ahead == ConnectionState::Ahead::Next) ++FConnection.replies_owed;
  FConnection.passive_ahead = ConnectionState::Ahead::None;
  FConnection.kept_passive_reply.clear();
}

bool TCustomFtpCli::AdoptPassiveAhead() {
  using Ahead = ConnectionState::Ahead;
  const Ahead ahead = FConnection.passive_ahead;
  if (ahead != Ahead::Next && ahead != Ahead::Kept) return false;
  if (!StartExec(ftpPortAsync, PassiveCommand(), {kCodePassive, kCodeExtendedPassive},
                 &TCustomFtpCli::PassiveAheadJudged))
    return true;
  if (ahead == Ahead::Next) {
    FConnection.passive_ahead = Ahead::Awaited;
    FConnection.reply_due = true;
    return true;
  }
  FLastResponse = FConnection.kept_passive_reply;
  FReplyCode = ReplyCodeOf(FLastResponse);
  FConnection.passive_ahead = Ahead::None;
  FConnection.kept_passive_reply.clear();
  JudgeExecReply();
  return true;
}

void TCustomFtpCli::PassiveAheadJudged() {
  if (FRequest.result != 0) DropPassiveAhead("The passive command sent ahead failed");
  EndRequest(static_cast<uint16_t>(FRequest.result));
}

// Such a server may have dropped the store without a word: the file is not
// confirmed, and only a new connection is in step again.
void TCustomFtpCli::FailOutOfStep() {
  DropPassiveAhead("The server answered the passive command sent ahead in place of the store");
  FConnection.passive_ahead = ConnectionState::Ahead::None;
  DropControlConnection(kCodeAborted, "426 Reply out of step: \"" + FLastResponse + "\" does not end the store");
}

bool TCustomFtpCli::RunsStore() const { return FRequest.step == ftpFctPut || FRequest.step == ftpFctAppend; }

bool TCustomFtpCli::RepliesOutOfStep() const {
  return FTransfer.passive_sent_ahead && IsPassiveReplyCode(FReplyCode);
}
