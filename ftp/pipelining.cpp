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
#include <optional>
#include <utility>

#include "ftp/custom_ftp_cli.h"
#include "ftp/extended_passive.h"
#include "ftp/reply_codes.h"
#include "platform/exception.h"

bool TCustomFtpCli::PipeliningInUse() const {
  return FPipelining.enabled && PassiveInUse() && !FSecurity.data_protected && FTlsMode == ftpTlsNone &&
         FConnectionType == ftpDirect && FDataSocket->SocksServer().empty();
}

void TCustomFtpCli::DropPipelining(const std::string& Why) {
  if (!FPipelining.enabled) return;
  FPipelining.enabled = false;
  ++FPipelining.setbacks;
  TriggerDisplay("! " + Why + "; one command at a time from now on");
}

void TCustomFtpCli::DropPassiveAhead(const std::string& Why) {
  if (FPipelining.passive_ahead_refused) return;
  FPipelining.passive_ahead_refused = true;
  ++FPipelining.setbacks;
  TriggerDisplay("! " + Why + "; no passive command ahead of a reply from now on");
}

void TCustomFtpCli::DropPipeliningAfterStoreFailure() {
  if (FPipelining.transfer.eager) DropPipelining("A pipelined store failed");
}

// Sent once the store's data connection has closed: the server reads it
// only after it has answered the store, so it cannot cut the store short.
void TCustomFtpCli::SendPassiveAhead() {
  if (FPipelining.passive_ahead_refused || FPipelining.connection.passive_ahead != PipeliningState::Ahead::None) return;
  if (!WriteCommandLine(PassiveCommand())) return;
  FPipelining.connection.passive_ahead = PipeliningState::Ahead::AfterStore;
}

// A store that follows directly (in the new directory, after the time of
// the file before is set) need not wait for this reply to send its passive
// command.
void TCustomFtpCli::ExecBeforeStore(TFtpRequest RqType, const std::string& Cmd,
                                    std::initializer_list<uint16_t> OkResponses) {
  const bool store_follows = std::exchange(FPipelining.next_store_follows, false);
  if (!StartExec(RqType, Cmd, OkResponses, nullptr)) return;
  SendCommand(Cmd);
  if (store_follows && PipeliningInUse()) SendPassiveAhead();
}

bool TCustomFtpCli::TakeReplyAhead(const ReplyLine& Line) {
  using Ahead = PipeliningState::Ahead;
  Ahead& ahead = FPipelining.connection.passive_ahead;
  const bool ends_reply = Line.IsFinal() && !Line.IsPreliminary();
  switch (ahead) {
    case Ahead::None:
    case Ahead::Kept:
      return false;
    case Ahead::AfterStore:
      if (!ends_reply) return false;
      // The running request's own reply, a refusal too: one that could as
      // well be the passive command's never gets here (PairReply). The
      // passive command's reply is the next one.
      ahead = Ahead::Next;
      return false;
    case Ahead::Awaited:
      if (ends_reply) ahead = Ahead::None;
      return false;
    case Ahead::Next:
      // Nobody waits for it yet: it is kept for the port step to come.
      DisplayLastResponse();
      if (ends_reply) {
        FPipelining.connection.kept_passive_reply = FLastResponse;
        ahead = Ahead::Kept;
      }
      return true;
  }
  return false;
}

void TCustomFtpCli::ForgetPassiveAhead() {
  using Ahead = PipeliningState::Ahead;
  PipeliningState::OnConnection& pipe = FPipelining.connection;
  if (pipe.passive_ahead == Ahead::Next) ++FConnection.replies_owed;
  if (pipe.passive_ahead == Ahead::Kept) ReleaseUnusedPassivePort(pipe.kept_passive_reply);
  pipe.passive_ahead = Ahead::None;
  pipe.kept_passive_reply.clear();
}

bool TCustomFtpCli::AdoptPassiveAhead() {
  using Ahead = PipeliningState::Ahead;
  const Ahead ahead = FPipelining.connection.passive_ahead;
  if (ahead != Ahead::Next && ahead != Ahead::Kept) return false;
  if (!StartExec(ftpPortAsync, PassiveCommand(), {kCodePassive, kCodeExtendedPassive},
                 &TCustomFtpCli::PassiveAheadJudged))
    return true;
  if (ahead == Ahead::Next) {
    FPipelining.connection.passive_ahead = Ahead::Awaited;
    FConnection.reply_due = true;
    return true;
  }
  FLastResponse = FPipelining.connection.kept_passive_reply;
  FReplyCode = ReplyCodeOf(FLastResponse);
  FPipelining.connection.passive_ahead = Ahead::None;
  FPipelining.connection.kept_passive_reply.clear();
  JudgeExecReply();
  return true;
}

// A passive command refused outright is so whether sent ahead or not.
void TCustomFtpCli::PassiveAheadJudged() {
  if (FRequest.result != 0) DropPassiveAhead("The passive command sent ahead failed");
  PassiveStepDone();
}

void TCustomFtpCli::ReleaseUnusedPassivePort(const std::string& Reply) {
  FSpareDataSocket->OnSessionConnected = nullptr;
  if (FSpareDataSocket->State() != wsClosed) FSpareDataSocket->Close();
  const std::optional<uint16_t> port = DataPortOfPassiveReply(Reply);
  if (!port || FControlSocket->State() != wsConnected) return;
  FSpareDataSocket->SetProto("tcp");
  FSpareDataSocket->SetAddr(FControlSocket->Addr());
  FSpareDataSocket->SetPort(std::to_string(*port));
  // Kept open until the next one: some servers (ftp-srv) drop the whole
  // session when a data connection closes before its transfer command.
  try {
    FSpareDataSocket->Connect();
  } catch (Exception&) {
    // Nothing depends on it: at worst the server waits for it a while.
  }
}

// ---- Commands sent together at the log-in ----------------------------------
//
// Some servers (older and embedded ones) read a command with one read and
// drop whatever else that read brought: of commands sent together they
// answer the first only, and a command sent ahead would wait for a reply
// that never comes. The log-in's TYPE goes out with a PWD behind it in one
// segment, and once TYPE is answered a NOOP follows alone. The next reply
// tells without waiting for anything: PWD's (257, or a refusal) from a
// server that took both in order; NOOP's 200 from one that dropped the PWD,
// or answers out of order (its PWD's reply may still come). That server
// gets a new connection, with one command at a time from the start.

void TCustomFtpCli::CheckCommandsTogether(const std::string& Cmd) {
  if (!StartExec(ftpTypeSetAsync, Cmd, {kCodeCommandOk}, &TCustomFtpCli::SendProbeFollower)) return;
  ForgetPassiveAhead();
  FPipelining.connection.order_checked = true;
  if (!WriteCommandLines({Cmd, "PWD"})) return;
  FConnection.sent.back().probe = true;
  FConnection.received.MarkSent();
  FConnection.reply_due = true;
}

void TCustomFtpCli::SendProbeFollower() {
  if (!WriteCommandLine("NOOP")) {
    EndRequest(static_cast<uint16_t>(FRequest.result));
    return;
  }
  FRequest.awaiting_reply = true;
  FConnection.reply_due = true;
  FRequest.reply_handler = &TCustomFtpCli::ProbeAnswered;
}

void TCustomFtpCli::ProbeAnswered() {
  DisplayLastResponse();
  if (FReplyCode < 200) return;
  FRequest.awaiting_reply = false;
  if (!FPipelining.connection.probe_dropped) {
    ++FConnection.replies_owed;  // the NOOP's
    EndRequest(static_cast<uint16_t>(FRequest.result));
    return;
  }
  DropPipelining("The server did not answer two commands sent together in order");
  ++FRepliesOutOfStep;
  EndRequest(static_cast<uint16_t>(FRequest.result));
  FControlSocket->Close();
}

bool TCustomFtpCli::RunsStore() const { return FRequest.step == ftpFctPut || FRequest.step == ftpFctAppend; }
