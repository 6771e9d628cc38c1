// Request sequences: one request made of several steps (open, log in, change
// directory, set the type, prepare the data connection, transfer, quit, ...)
// that ends with exactly one completion. The engine runs when the sequence
// starts and again from the completion path each time a step succeeds; each
// run starts the first pending step in one fixed order, whatever order the
// caller listed the steps in.
#include <string>

#include "ftp/custom_ftp_cli.h"
#include "ftp/reply_codes.h"
#include "platform/exception.h"

namespace {

struct SequenceStep {
  TFtpFct step;
  TFtpNextProc run;
};

// Called through member pointers, so a derived class's override of any step
// runs in its place.
const SequenceStep kStepOrder[] = {
    {ftpFctOpen, &TCustomFtpCli::OpenAsync},        {ftpFctUser, &TCustomFtpCli::UserAsync},
    {ftpFctPass, &TCustomFtpCli::PassAsync},        {ftpFctCwd, &TCustomFtpCli::CwdAsync},
    {ftpFctCDup, &TCustomFtpCli::CDupAsync},        {ftpFctTypeSet, &TCustomFtpCli::TypeSetAsync},
    {ftpFctPort, &TCustomFtpCli::PortAsync},        {ftpFctRest, &TCustomFtpCli::RestAsync},
    {ftpFctGet, &TCustomFtpCli::ExecGetAsync},      {ftpFctPut, &TCustomFtpCli::ExecPutAsync},
    {ftpFctAppend, &TCustomFtpCli::ExecAppendAsync}, {ftpFctDir, &TCustomFtpCli::ExecDirAsync},
    {ftpFctLs, &TCustomFtpCli::ExecLsAsync},        {ftpFctSyst, &TCustomFtpCli::SystAsync},
    {ftpFctMkd, &TCustomFtpCli::MkdAsync},          {ftpFctRmd, &TCustomFtpCli::RmdAsync},
    {ftpFctRenFrom, &TCustomFtpCli::RenFromAsync},  {ftpFctRenTo, &TCustomFtpCli::RenToAsync},
    {ftpFctSize, &TCustomFtpCli::SizeAsync},        {ftpFctDele, &TCustomFtpCli::DeleAsync},
    {ftpFctPwd, &TCustomFtpCli::PwdAsync},          {ftpFctQuote, &TCustomFtpCli::QuoteAsync},
    {ftpFctQuit, &TCustomFtpCli::QuitAsync},
};

// Overhears the misuse reports that reach OnError while it lives, and puts
// the caller's handler back when it goes. Without a handler there is nothing
// to overhear: misuse then arrives as an exception.
class MisuseListener {
 public:
  MisuseListener(TFtpDisplay& on_error, std::string& heard) : on_error_(on_error), caller_(on_error) {
    if (!caller_) return;
    on_error_ = [&heard, caller = caller_](TCustomFtpCli* sender, std::string& msg) {
      heard = msg;
      caller(sender, msg);
    };
  }
  ~MisuseListener() { on_error_ = caller_; }
  MisuseListener(const MisuseListener&) = delete;
  MisuseListener& operator=(const MisuseListener&) = delete;

 private:
  TFtpDisplay& on_error_;
  const TFtpDisplay caller_;
};

}  // namespace

// ---- The engine -----------------------------------------------------------

void TCustomFtpCli::HighLevelAsync(TFtpRequest RqType, TFtpFctSet Fcts) {
  if (FConnection.connected && Fcts.Contains(ftpFctOpen)) {
    HandleError("FTP component already connected");
    return;
  }
  if (!CheckReady()) return;
  FSequence = SequenceState();
  FSequence.saved_response = FLastResponse;
  FSequence.saved_reply_code = -1;
  FSequence.pending = Fcts;
  FSequence.running = true;
  FRequest.request = RqType;
  BeginRequest();
  ClearOutcome();
  FRequest.step = ftpFctNone;
  FLastResponse.clear();
  DoHighLevelAsync();
}

void TCustomFtpCli::DoHighLevelAsync() {
  // An abort closes the control connection, whose close hands a running step's
  // 0 on to here: the remaining steps are dropped and the end reports 426.
  // RequestResult carries it too, so a blocking call waiting for this
  // sequence (a log-in cancelled from an event handler) returns false rather
  // than success.
  if (FState == ftpAbort) {
    FSequence.pending = TFtpFctSet();
    FSequence.continuation = nullptr;
    EndRequest({.code = kCodeAborted, .message = "426 Operation aborted.", .replaces_message = true});
    return;
  }
  FSequence.continuation = &TCustomFtpCli::DoHighLevelAsync;
  if (FRequest.result == 0) ExtractMoreResults();

  for (const SequenceStep& s : kStepOrder) {
    if (!FSequence.pending.Contains(s.step)) continue;
    FSequence.pending.Exclude(s.step);
    if (!PrepareSequenceStep(s.step)) continue;
    RunSequenceStep(s.step, s.run);
    return;
  }

  FSequence.pending = TFtpFctSet();
  FSequence.continuation = nullptr;
  EndRequest(0);
}

// FRequest.step still names the step that finished last here.
bool TCustomFtpCli::PrepareSequenceStep(TFtpFct step) {
  switch (step) {
    case ftpFctPass:
      // A server that lets the user in on USER alone (230) is sent no PASS.
      return FRequest.step != ftpFctUser || FReplyCode == kCodeNeedPassword;
    case ftpFctCwd:
      return !FHostDirName.empty();
    case ftpFctGet:
    case ftpFctPut:
    case ftpFctAppend:
      // A transfer resumes only where the server agreed to restart: a store
      // that sent the tail without it would leave the server a file that is
      // only the tail.
      if (!(FRequest.step == ftpFctRest && FResumeAt >= 0 && FReplyCode == kCodePendingFurther)) FResumeAt = 0;
      return true;
    case ftpFctQuit:
      // The reply that the caller wants to see is the one before QUIT; it is
      // put back when the sequence ends.
      FSequence.saved_response = FLastResponse;
      FSequence.saved_reply_code = FReplyCode;
      return true;
    default:
      return true;
  }
}

// A step that refuses to start reports misuse instead: to OnError, or as an
// exception. Either way the sequence must still end, once, here, instead of
// hanging or letting the exception escape into the socket event that ran
// the engine.
void TCustomFtpCli::RunSequenceStep(TFtpFct step, TFtpNextProc run) {
  FRequest.step = step;
  BeginRequest();
  std::string refusal;
  try {
    MisuseListener listen(OnError, refusal);
    (this->*run)();
  } catch (Exception& e) {
    EndRefusedStep(std::string("500 ") + e.ClassName() + ": " + e.what());
    return;
  }
  if (!refusal.empty()) EndRefusedStep("500 " + refusal);
}

void TCustomFtpCli::EndRefusedStep(const std::string& why) {
  if (Ended()) return;  // ended, or handed on, before the step gave up
  FSequence.continuation = nullptr;
  EndRequest(kCodeProtocolError, why);
}

// ---- The public sequences -------------------------------------------------

void TCustomFtpCli::ConnectAsync() { HighLevelAsync(ftpConnectAsync, {ftpFctOpen, ftpFctUser, ftpFctPass}); }

void TCustomFtpCli::ReceiveAsync() {
  HighLevelAsync(ftpReceiveAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctTypeSet, ftpFctPort,
                                   ftpFctGet, ftpFctQuit});
}

void TCustomFtpCli::GetAsync() { HighLevelAsync(ftpGetAsync, {ftpFctPort, ftpFctGet}); }

void TCustomFtpCli::RestGetAsync() { HighLevelAsync(ftpRestGetAsync, {ftpFctPort, ftpFctRest, ftpFctGet}); }

void TCustomFtpCli::RestartGetAsync() {
  HighLevelAsync(ftpRestartGetAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctTypeSet, ftpFctPort,
                                      ftpFctRest, ftpFctGet, ftpFctQuit});
}

void TCustomFtpCli::PutAsync() { HighLevelAsync(ftpPutAsync, {ftpFctPort, ftpFctPut}); }

void TCustomFtpCli::RestPutAsync() { HighLevelAsync(ftpRestPutAsync, {ftpFctPort, ftpFctRest, ftpFctPut}); }

void TCustomFtpCli::RestartPutAsync() {
  HighLevelAsync(ftpRestartPutAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctTypeSet, ftpFctPort,
                                      ftpFctRest, ftpFctPut, ftpFctQuit});
}

void TCustomFtpCli::TransmitAsync() {
  HighLevelAsync(ftpTransmitAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctTypeSet, ftpFctPort,
                                    ftpFctPut, ftpFctQuit});
}

void TCustomFtpCli::AppendAsync() { HighLevelAsync(ftpAppendAsync, {ftpFctPort, ftpFctAppend}); }

void TCustomFtpCli::AppendFileAsync() {
  HighLevelAsync(ftpTransmitAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctTypeSet, ftpFctPort,
                                    ftpFctAppend, ftpFctQuit});
}

void TCustomFtpCli::DirAsync() { HighLevelAsync(ftpDirAsync, {ftpFctPort, ftpFctDir}); }

void TCustomFtpCli::DirectoryAsync() {
  HighLevelAsync(ftpDirectoryAsync,
                 {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctPort, ftpFctDir, ftpFctQuit});
}

void TCustomFtpCli::LsAsync() { HighLevelAsync(ftpLsAsync, {ftpFctPort, ftpFctLs}); }

void TCustomFtpCli::ListAsync() {
  HighLevelAsync(ftpListAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctPort, ftpFctLs, ftpFctQuit});
}

void TCustomFtpCli::SystemAsync() {
  HighLevelAsync(ftpSystemAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctSyst, ftpFctQuit});
}

void TCustomFtpCli::MkdirAsync() {
  HighLevelAsync(ftpMkdirAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctMkd, ftpFctQuit});
}

void TCustomFtpCli::RmdirAsync() {
  HighLevelAsync(ftpRmdirAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctRmd, ftpFctQuit});
}

void TCustomFtpCli::DeleteAsync() {
  HighLevelAsync(ftpDeleteAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctDele, ftpFctQuit});
}

void TCustomFtpCli::DoQuoteAsync() {
  HighLevelAsync(ftpDoQuoteAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctQuote, ftpFctQuit});
}

void TCustomFtpCli::RenameAsync() {
  HighLevelAsync(ftpRenameAsync,
                 {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctRenFrom, ftpFctRenTo, ftpFctQuit});
}

void TCustomFtpCli::RenAsync() { HighLevelAsync(ftpRenAsync, {ftpFctRenFrom, ftpFctRenTo}); }

void TCustomFtpCli::FileSizeAsync() {
  HighLevelAsync(ftpSizeAsync, {ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctSize, ftpFctQuit});
}
