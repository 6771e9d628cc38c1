// The control connection: name look-up, connect, the welcome, sending
// commands, splitting received bytes into reply lines and judging the final
// line of each reply, the close of the connection and the local abort.
#include <algorithm>
#include <climits>
#include <iterator>

#include "ftp/custom_ftp_cli.h"
#include "ftp/reply_codes.h"
#include "ftp/reply_fit.h"
#include "ftp/reply_parsing.h"
#include "platform/exception.h"
#include "platform/tick_count.h"
#include "platform/watchdog.h"
#include "platform/wsocket_errors.h"

namespace {

std::string SocketFailureText(int error) {
  return "500 " + wsock::NumberedErrorText(error);
}

// Unanswered keep-alive probes before the control connection counts as dead.
constexpr int kKeepAliveProbes = 4;

bool HoldsLineEnd(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

}  // namespace

// ---- Opening --------------------------------------------------------------

void TCustomFtpCli::ResetConnectionState() {
  FConnection = ConnectionState();
  FPipelining.connection = PipeliningState::OnConnection();
}

void TCustomFtpCli::OpenAsync() {
  if (!CheckReady()) return;
  if (FConnection.connected) {
    HandleError("FTP component already connected");
    return;
  }
  if (!FSequence.running) FRequest.request = ftpOpenAsync;
  BeginRequest();
  FRequest.awaiting_reply = true;
  ResetConnectionState();
  RecordOutcome({.code = 0});
  FDnsResult.clear();
  FSecurity = SessionSecurity();
  StateChange(ftpDnsLookup);
  // A dotted address completes inside this call; an empty host throws out of
  // it and leaves the client in ftpDnsLookup until AbortAsync.
  FControlSocket->DnsLookup(GetConnectionType() == ftpProxy ? FProxyServer : FHostName);
}

void TCustomFtpCli::FailWithSocketError(int Error) {
  // LastResponse reads 500, while the completion carries the socket's own
  // error number, which says more.
  EndRequest({.code = kCodeProtocolError,
              .response = SocketFailureText(Error),
              .reported_as = static_cast<uint16_t>(Error)});
}

void TCustomFtpCli::ControlSocketDnsLookupDone(TWSocket* /*Sender*/, uint16_t Error) {
  if (Error != 0) {
    FailWithSocketError(Error);
    return;
  }
  FDnsResult = FControlSocket->DnsResult();
  // Every address the name has is tried in turn: an IPv6 address that
  // leads nowhere must not keep the user from the IPv4 one.
  FControlSocket->SetAddrList(FControlSocket->DnsResultList());
  FControlSocket->KeepAlive = KeepAliveSetting::Every(FKeepAliveSeconds, kKeepAliveProbes);
  FControlSocket->ConnectTimeout = static_cast<int>(std::clamp<int64_t>(int64_t{FConnectTimeout} * 1000, 0, INT_MAX));
  FControlSocket->SetProto("tcp");
  FControlSocket->SetPort(FPort);
  StateChange(ftpWaitingBanner);
  try {
    FControlSocket->Connect();
  } catch (Exception& e) {
    EndRequest(kCodeProtocolError, std::string("500 ") + e.ClassName() + ": " + e.what());
  }
}

void TCustomFtpCli::ControlSocketSessionConnected(TWSocket* /*Sender*/, uint16_t Error) {
  if (Error == 0) {
    // Connected, but the request goes on until the welcome has arrived.
    FConnection.connected = true;
    if (FTlsMode == ftpTlsImplicit) StartControlTls();
    return;
  }
  FSequence.continuation = nullptr;
  FailWithSocketError(Error);
  FControlSocket->Close();
  StateChange(ftpReady);
}

// ---- Sending --------------------------------------------------------------

void TCustomFtpCli::SendCommand(const std::string& Cmd) {
  // A passive command sent ahead and not taken now answers nothing the
  // caller waits for: its reply comes before this command's.
  ForgetPassiveAhead();
  if (!WriteCommandLine(Cmd)) return;
  // Whatever arrived before this command cannot be its answer.
  FConnection.received.MarkSent();
  FConnection.reply_due = true;
}

bool TCustomFtpCli::WriteCommandLine(const std::string& Cmd) { return WriteCommandLines({Cmd}); }

bool TCustomFtpCli::WriteCommandLines(const std::vector<std::string>& Cmds) {
  static const std::string kPass = "PASS ";
  std::string wire;
  for (const std::string& cmd : Cmds) {
    const bool is_pass = cmd.compare(0, kPass.size(), kPass) == 0;
    // Handlers and the display never see the password, nor its length; what
    // they change in the masked text is therefore not sent either.
    std::string shown = is_pass ? kPass + "****" : cmd;
    if (OnCommand) OnCommand(this, shown);
    TriggerDisplay("> " + shown);
    wire += (is_pass ? cmd : shown) + "\r\n";
  }
  if (FControlSocket->State() != wsConnected) return false;
  FControlSocket->SendStr(wire);
  for (const std::string& cmd : Cmds) FConnection.sent.push_back({.verb = CommandVerb(cmd)});
  return true;
}

bool TCustomFtpCli::RefuseLineEnds(const std::string& Text) {
  // A line end would end the command early and send the rest as a command
  // of its own; a file name on Linux may hold one, a configuration file
  // anything.
  if (!HoldsLineEnd(Text)) return false;
  HandleError("Line end or NUL character in a command argument");
  return true;
}

void TCustomFtpCli::ExecAsync(TFtpRequest RqType, const std::string& Cmd,
                              std::initializer_list<uint16_t> OkResponses, TFtpNextProc DoneAsync) {
  if (StartExec(RqType, Cmd, OkResponses, DoneAsync)) SendCommand(Cmd);
}

bool TCustomFtpCli::StartExec(TFtpRequest RqType, const std::string& Cmd,
                              std::initializer_list<uint16_t> OkResponses, TFtpNextProc DoneAsync) {
  if (!CheckReady()) return false;
  if (!FConnection.connected) {
    HandleError("FTP component not connected");
    return false;
  }
  if (RefuseLineEnds(Cmd)) return false;
  if (!FSequence.running) FRequest.request = RqType;

  const size_t count = std::min(OkResponses.size(), FRequest.expected_codes.size() - 1);
  std::copy_n(OkResponses.begin(), count, FRequest.expected_codes.begin());
  FRequest.expected_codes[count] = 0;

  BeginRequest();
  FRequest.awaiting_reply = true;
  FRequest.reply_handler = &TCustomFtpCli::NextExecAsync;
  FRequest.done_handler = DoneAsync;
  StateChange(ftpWaitingResponse);
  return true;
}

// ---- Receiving ------------------------------------------------------------

void TCustomFtpCli::ControlSocketDataAvailable(TWSocket* /*Sender*/, uint16_t Error) {
  const int received = FControlSocket->Receive(FConnection.received.FreeSpace(), FConnection.received.FreeLength());
  if (received == 0) {
    FControlSocket->Close();
    return;
  }
  if (received < 0) return;
  FConnection.received.Commit(received);

  bool before_command = false;
  while (FConnection.received.Length() > 0) {
    if (!FConnection.received.TakeLine(FOptions.Contains(ftpAcceptLF), FLastResponse, &before_command)) break;
    if (!TakeReplyLine(before_command, Error)) return;
  }
  // Nothing more can arrive in a buffer that is full without a line end.
  if (FConnection.received.Full())
    DropControlConnection(kCodeProtocolError, "500 Reply line longer than " +
                                                  std::to_string(TReceiveBuffer::kSize - 1) + " bytes");
}

bool TCustomFtpCli::TakeReplyLine(bool BeforeCommand, uint16_t Error) {
  if (OnResponse) OnResponse(this);
  const ReplyLine line = FConnection.replies.Take(FLastResponse);
  if (line.IsFinal()) FReplyCode = line.code;
  if (FState == ftpWaitingBanner) return HandleBannerLine(line, Error);
  const Pairing pairing = line.IsFinal() ? PairReply(line, BeforeCommand) : Pairing::Dispatch;
  if (pairing == Pairing::Dropped) return false;
  if (pairing == Pairing::Consumed) PutBackRequestReply();
  const bool went_on = pairing == Pairing::Consumed || DispatchReplyLine(line, BeforeCommand);
  // A server says 421 only when it is closing the connection: whatever it
  // keeps open after it answers nothing any more.
  if (line.IsFinal() && line.code == kCodeServiceClosing && FControlSocket->State() == wsConnected) {
    DropControlConnection(kCodeServiceClosing, FLastResponse);
    return false;
  }
  return went_on;
}

TCustomFtpCli::Pairing TCustomFtpCli::PairReply(const ReplyLine& Line, bool BeforeCommand) {
  auto& sent = FConnection.sent;
  FConnection.passive_answered = false;
  // The service closing: TakeReplyLine ends the connection anyway.
  if (Line.code == kCodeServiceClosing) {
    if (!sent.empty()) sent.pop_front();
    return Pairing::Dispatch;
  }
  if (sent.size() > 1 && sent.front().probe && !ReplyCanAnswer(sent.front().verb, Line.code) &&
      ReplyCanAnswer(sent[1].verb, Line.code)) {
    sent.pop_front();
    FPipelining.connection.probe_dropped = true;
  }
  // A preliminary reply only promises the final one, which is checked.
  if (Line.IsPreliminary()) return Pairing::Dispatch;
  // While active mode falls back, the failed transfer command's final reply
  // may still be owed, and the passive command's may come before it: the
  // fall-back's own rules pair them (RefusesFallBack, the owed reply), and
  // the transfer that follows fails at its time limit rather than succeed
  // on a reply not its own.
  if (FConnection.repeated_step != ftpFctNone) {
    const auto passive = std::find_if(sent.rbegin(), sent.rend(), [](const ConnectionState::SentCommand& c) {
      return c.verb == "PASV" || c.verb == "EPSV";
    });
    if (RefusesFallBack(Line) && passive != sent.rend())
      sent.erase(std::next(passive).base());
    else if (!sent.empty())
      sent.pop_front();
    return Pairing::Dispatch;
  }
  // A reply that arrived before the last command went out is never that
  // command's: with nothing else waiting, it is a stray one (some servers
  // send one with the welcome), and nothing is shifted by it.
  if (BeforeCommand && sent.size() <= 1) {
    DisplayLastResponse();
    return Pairing::Consumed;
  }
  // The transfer that never had its data connection is answered only by a
  // failure: a server that answers a later command has given that one up.
  if (AnswersAfterOwedFailure(Line) && sent.size() > 1) sent.pop_front();
  if (sent.empty()) return ReplyOutOfStep("\"" + FLastResponse + "\" answers no command sent");
  const ConnectionState::SentCommand command = sent.front();
  if (!CanAnswerFirst(command.verb, Line.code)) {
    if (AnswersPassiveAhead(Line.code)) return Pairing::Consumed;
    return ReplyOutOfStep("\"" + FLastResponse + "\" cannot answer " + command.verb);
  }
  sent.pop_front();
  // Only commands sent ahead on purpose wait beside another; a reply owed
  // to a request that already ended (a transfer's, after the fall-back to
  // passive mode) pairs by position alone.
  if (PipeliningInUse()) {
    for (const ConnectionState::SentCommand& other : sent) {
      // Replies tell apart only commands whose answers differ; a burst's
      // questions rely on their order, and the log-in's check of commands
      // sent together (its PWD, and the NOOP nothing else sends) on its own
      // rule.
      const bool same_burst = command.burst != 0 && other.burst == command.burst;
      const bool check = other.probe || command.probe || other.verb == "NOOP" || command.verb == "NOOP";
      if (other.verb == command.verb || same_burst || check) continue;
      if (ReplyCanAnswer(other.verb, Line.code))
        return ReplyOutOfStep("\"" + FLastResponse + "\" may answer " + command.verb + " or " + other.verb);
    }
  }
  FConnection.passive_answered =
      (command.verb == "PASV" || command.verb == "EPSV") && (Line.code == kCodePassive || Line.code == kCodeExtendedPassive);
  return Pairing::Dispatch;
}

bool TCustomFtpCli::CanAnswerFirst(const std::string& Verb, int32_t Code) const {
  const bool accepted_store =
      FTransfer.Reached(CommandStage::Accepted) && RunsStore() && (Verb == "STOR" || Verb == "APPE");
  return accepted_store ? ReplyCanEndAcceptedTransfer(Verb, Code) : ReplyCanAnswer(Verb, Code);
}

// Some servers read the passive command sent ahead before they answer the
// command before it: they refuse it while a store's data still arrives
// (proftpd 450, pure-ftpd 500), or answer it first (pyftpdlib after a short
// store, ftp-srv after a directory change). A reply that cannot be the
// first command's but answers the passive command waiting behind it, alone,
// is that command's; the first one's own reply is still to come, and no
// passive command goes ahead of a reply any more.
bool TCustomFtpCli::AnswersPassiveAhead(int32_t Code) {
  auto& sent = FConnection.sent;
  if (sent.size() != 2 || FPipelining.connection.passive_ahead != PipeliningState::Ahead::AfterStore) return false;
  if (!ReplyCanAnswer(sent[1].verb, Code)) return false;
  sent.pop_back();
  DisplayLastResponse();
  if (Code == kCodePassive || Code == kCodeExtendedPassive) {
    FPipelining.connection.kept_passive_reply = FLastResponse;
    FPipelining.connection.passive_ahead = PipeliningState::Ahead::Kept;
    DropPassiveAhead("The server answered the passive command sent ahead first");
  } else {
    FPipelining.connection.passive_ahead = PipeliningState::Ahead::None;
    DropPassiveAhead("The server refused the passive command sent ahead");
  }
  return true;
}

// A line that answers no running request (an owed reply, one kept for a
// later store) must not stand as the last one's answer: the caller reads
// why its request failed there.
void TCustomFtpCli::PutBackRequestReply() {
  FLastResponse = FRequestReply;
  FReplyCode = FRequestReplyCode;
}

// Nothing later on this connection can be paired with its command: the
// request in flight fails (a store is never confirmed so), and only a new
// connection, with one command at a time, is in step again.
TCustomFtpCli::Pairing TCustomFtpCli::ReplyOutOfStep(const std::string& Why) {
  DisplayLastResponse();
  ++FRepliesOutOfStep;
  // Turned off meanwhile by the caller, pipelining still had this request's
  // commands out ahead: it is worth repeating at once all the same.
  const bool sent_ahead =
      FPipelining.transfer.eager || FPipelining.connection.passive_ahead != PipeliningState::Ahead::None;
  if (!FPipelining.enabled && sent_ahead) ++FPipelining.setbacks;
  DropPipelining("Reply out of step: " + Why);
  FPipelining.connection.passive_ahead = PipeliningState::Ahead::None;
  DropControlConnection(kCodeAborted, "426 Reply out of step: " + Why);
  return Pairing::Dropped;
}

bool TCustomFtpCli::DispatchReplyLine(const ReplyLine& line, bool BeforeCommand) {
  if (FConnection.replies_owed > 0 && !RefusesFallBack(line)) {
    if (!AnswersAfterOwedFailure(line)) {
      // The rest of a reply whose request has already ended.
      DisplayLastResponse();
      if (line.IsFinal() && !line.IsPreliminary()) --FConnection.replies_owed;
      if (FConnection.passive_answered) ReleaseUnusedPassivePort(FLastResponse);
      PutBackRequestReply();
      return true;
    }
    // A server that has moved on to the commands sent since will not answer
    // the transfer it never connected for any more.
    FConnection.replies_owed = 0;
    FConnection.owed_reply_is_failure = false;
  }
  if (TakeReplyAhead(line)) {
    PutBackRequestReply();
    return true;
  }
  const bool for_this_command = FState == ftpWaitingResponse && !BeforeCommand;
  if (!for_this_command) {
    DisplayLastResponse();
    PutBackRequestReply();
    return true;
  }
  FRequestReply = FLastResponse;
  FRequestReplyCode = FReplyCode;
  KeepTransferAlive();
  if (line.kind == ReplyLine::ProtocolError) {
    DisplayLastResponse();
    DropControlConnection(kCodeProtocolError, "500 Not an FTP reply: \"" + FLastResponse + "\"");
    return false;
  }
  if (!line.IsFinal()) return true;
  if (!line.IsPreliminary()) FConnection.reply_due = false;
  if (FRequest.reply_handler == nullptr) {
    // The text keeps its old field name on purpose: it is the one callers
    // have always been shown and may match.
    HandleError("Program error: FNext is nil");
    return true;
  }
  (this->*FRequest.reply_handler)();
  return true;
}

// A transfer without a data connection cannot have succeeded: a reply that
// is no failure answers a command sent after it.
bool TCustomFtpCli::AnswersAfterOwedFailure(const ReplyLine& Line) const {
  return FConnection.owed_reply_is_failure && Line.IsFinal() && Line.code < kCodeFirstTransientError;
}

bool TCustomFtpCli::HandleBannerLine(const ReplyLine& Line, uint16_t Error) {
  DisplayLastResponse();
  if (Line.kind == ReplyLine::ProtocolError) {
    DropControlConnection(kCodeProtocolError, "500 Not an FTP reply: \"" + FLastResponse + "\"");
    return false;
  }
  // "120 ready in a minute" only says the welcome is on its way.
  if (!Line.IsFinal() || Line.IsPreliminary()) return true;

  FRequest.awaiting_reply = false;
  if (FReplyCode != kCodeServiceReady) {
    // The close completes the open with the welcome's code, through the
    // session-closed handler; what else was received no longer matters.
    RecordOutcome({.code = static_cast<uint16_t>(FReplyCode)});
    FControlSocket->Close();
    return false;
  }
  StateChange(ftpConnected);
  if (OnSessionConnected) OnSessionConnected(this, Error);
  // Replies that came with the welcome answer no command sent after it.
  FConnection.received.MarkSent();
  if (FTlsMode == ftpTlsExplicit) {
    SendAuthTls();
    return true;
  }
  EndRequest(0);
  return true;
}

void TCustomFtpCli::DropControlConnection(uint16_t Code, const std::string& Why) {
  TriggerDisplay("! " + Why);
  // The outcome is recorded first; the close then reports it.
  if (!Ended() && FRequest.result == 0)
    RecordOutcome({.code = Code, .response = Why, .message = Why, .replaces_message = true});
  FControlSocket->Close();
}

// ---- Judging a reply ------------------------------------------------------

void TCustomFtpCli::NextExecAsync() {
  DisplayLastResponse();
  // A preliminary reply promises the final one.
  if (FReplyCode < 200) return;
  JudgeExecReply();
}

void TCustomFtpCli::JudgeExecReply() {
  FRequest.awaiting_reply = false;

  bool ok = false;
  if (FRequest.expected_codes[0] == 0) {
    ok = FReplyCode < kCodeFirstPermanentError;
  } else {
    for (int32_t code : FRequest.expected_codes) {
      if (code == 0) break;
      if (code == FReplyCode) {
        ok = true;
        break;
      }
    }
  }
  RecordOutcome({.code = static_cast<uint16_t>(ok ? 0 : FReplyCode)});
  if (PassiveInUse() && (FReplyCode == kCodePassive || FReplyCode == kCodeExtendedPassive)) FPassiveReply = FLastResponse;
  ExtractMoreResults();

  if (FRequest.done_handler != nullptr)
    (this->*FRequest.done_handler)();
  else
    EndRequest(static_cast<uint16_t>(FRequest.result));
}

void TCustomFtpCli::ExtractMoreResults() {
  if (FRequest.result != 0) return;
  int32_t code = 0;
  switch (FRequest.step) {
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

void TCustomFtpCli::ControlSocketSessionClosed(TWSocket* /*Sender*/, uint16_t Error) {
  const bool was_connected = FConnection.connected;
  // Nothing of the old connection carries over: no reply is owed any more.
  ResetConnectionState();
  if (FSpareDataSocket->State() != wsClosed) FSpareDataSocket->Close();
  if (was_connected) {
    if (FState != ftpAbort) StateChange(ftpNotConnected);
    if (OnSessionClosed) OnSessionClosed(this, Error);
  }
  // A request can have ended just before the close, its last reply read in
  // the same round (a 421, then the close): the client is then ready, as a
  // blocking call waiting for that request must see at once.
  if (FState != ftpAbort) StateChange(Ended() ? ftpReady : ftpInternalReady);

  EndRequest(CutOffOutcome(Error));
}

void TCustomFtpCli::AbortAsync() {
  // An abort always runs, whatever state the client is in.
  ++FRequestsStarted;
  const bool was_lookup = FState == ftpDnsLookup;
  StateChange(ftpAbort);
  DestroyLocalStream();
  if (was_lookup) FControlSocket->CancelDnsLookup();
  if (FControlSocket->State() != wsClosed) FControlSocket->Close();
  if (FDataSocket->State() != wsClosed) FDataSocket->Close();
  // A connect still in progress closes without a session-closed event; the
  // request it belongs to is completed here instead.
  if (FRequest.awaiting_reply) EndRequest(CutOffOutcome(0));
  DestroyLocalStream();
  ResetConnectionState();
  StateChange(ftpReady);
}

// ---- Transfers ------------------------------------------------------------

bool TCustomFtpCli::Progress() {
  KeepTransferAlive();
  bool abort = false;
  if (OnProgress) OnProgress(this, FTransfer.transferred_bytes + FResumeAt, abort);
  if (abort) {
    TriggerDisplay("! Abort requested");
    FTransfer.closed_by_us = true;
    FDataSocket->Close();
  }
  return !abort;
}

// ---- Time limit of a transfer ----------------------------------------------

namespace {
int TimeoutMilliseconds(int32_t seconds) {
  return static_cast<int>(std::min<int64_t>(int64_t{seconds} * 1000, INT32_MAX));
}
}  // namespace

void TCustomFtpCli::StartTransferWatchdog() {
  FTransfer.last_activity = GetTickCount();
  const int limit = TransferLimitMilliseconds();
  if (limit > 0) FTransferWatchdog->Arm(limit);
}

int TCustomFtpCli::TransferLimitMilliseconds() const {
  const int own = FTimeout > 0 ? TimeoutMilliseconds(FTimeout) : 0;
  // The control connection's TLS handshake borrows the transfer's alarm; the
  // last transfer's state says nothing about it.
  if (FControlSocket->TlsHandshaking()) return own;
  // Once the data connection has closed, or the server holds every byte of
  // a store whose sending side is shut, only the server's verdict is
  // missing; a control connection that a router dropped delivers it never.
  if (FTransfer.AwaitingVerdictOnly() && FFinalReplyTimeout > 0) return TimeoutMilliseconds(FFinalReplyTimeout);
  if (ActiveAcceptLimitInForce()) return TimeoutMilliseconds(FActiveAcceptTimeout);
  return own;
}

// In active mode the wait for the server's connection is cut short when
// passive mode is left to try. A caller's Timeout no longer than that limit
// wins: once it has passed, the caller's patience is gone (a blocking call
// would abort the passive attempt the moment it began), so the request fails.
bool TCustomFtpCli::ActiveAcceptLimitInForce() const {
  if (FControlSocket->TlsHandshaking() || FTransfer.data_closed) return false;
  const bool awaiting_active = !FTransfer.Reached(DataStage::Open) && !PassiveInUse() && FRequest.step != ftpFctPort;
  return awaiting_active && FActiveAcceptTimeout > 0 && (FTimeout <= 0 || FActiveAcceptTimeout < FTimeout);
}

// Called for every block, so it only notes the time; the alarm, when it
// rings early, sets itself again for the time still left.
void TCustomFtpCli::KeepTransferAlive() { FTransfer.last_activity = GetTickCount(); }

void TCustomFtpCli::TransferTimedOut() {
  if (Ended()) return;
  const int quiet = static_cast<int>(GetTickCount() - FTransfer.last_activity);
  const int limit = TransferLimitMilliseconds();
  if (limit <= 0) return;
  if (quiet >= 0 && quiet < limit) {
    FTransferWatchdog->Arm(limit - quiet);
    return;
  }
  const std::string seconds = std::to_string(limit / 1000) + " s";
  const bool handshaking = FControlSocket->TlsHandshaking();
  if (ActiveAcceptLimitInForce() && FallBackToPassive("no data connection within " + seconds)) return;
  const std::string why = handshaking ? "426 Timeout: the TLS handshake did not finish"
                          : FTransfer.AwaitingVerdictOnly()
                              ? "426 Timeout: no reply within " + seconds + " after the data connection closed"
                          : FTransfer.Reached(DataStage::Open)
                              ? "426 Timeout: nothing moved for " + std::to_string(FTimeout) + " s"
                              : "426 Timeout: no data connection came";
  // The server may still answer the transfer command, or never: only a new
  // connection is certain to be in step again.
  DropControlConnection(kCodeAborted, why);
}
