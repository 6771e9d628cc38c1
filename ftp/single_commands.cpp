// Requests that send exactly one command and finish with its reply. Each
// checks what it needs, records its step (so the reply handling knows which
// value to take out of a successful reply) and hands the command to ExecAsync.
#include "ftp/custom_ftp_cli.h"
#include "ftp/local_file.h"
#include "ftp/reply_parsing.h"

// Records the step of a request that may start now. A request refused while
// another runs must leave that one's step alone: its reply still has to be
// read as the running command's reply.
bool TCustomFtpCli::StartStep(TFtpFct step) {
  if (!CheckReady()) return false;
  FRequest.step = step;
  return true;
}

// "emtpy" below is spelled as callers and their logs have always seen it:
// the texts are matched, so they are kept as they stand.
void TCustomFtpCli::UserAsync() {
  if (FUserName.empty()) {
    HandleError("UserName emtpy");
    return;
  }
  if (!StartStep(ftpFctUser)) return;
  // An FTP proxy learns the real server from the user name.
  const std::string user = GetConnectionType() == ftpProxy ? FUserName + "@" + FHostName : FUserName;
  ExecAsync(ftpUserAsync, "USER " + user, {331, 230}, &TCustomFtpCli::AfterLogIn);
}

void TCustomFtpCli::PassAsync() {
  if (FPassWord.empty()) {
    HandleError("Password emtpy");
    return;
  }
  if (!StartStep(ftpFctPass)) return;
  ExecAsync(ftpPassAsync, "PASS " + FPassWord, {230}, &TCustomFtpCli::AfterLogIn);
}

void TCustomFtpCli::CwdAsync() {
  if (FHostDirName.empty()) {
    HandleError("HostDirName emtpy");
    return;
  }
  if (!StartStep(ftpFctCwd)) return;
  // Some servers answer CWD with 257 and the new directory's name.
  ExecBeforeStore(ftpCwdAsync, "CWD " + FHostDirName, {200, 250, 257});
}

void TCustomFtpCli::CDupAsync() {
  if (!StartStep(ftpFctCDup)) return;
  ExecAsync(ftpCDupAsync, "CDUP", {250}, nullptr);
}

void TCustomFtpCli::PwdAsync() {
  if (!StartStep(ftpFctPwd)) return;
  ExecAsync(ftpPwdAsync, "PWD", {250, 257}, nullptr);
}

void TCustomFtpCli::MkdAsync() {
  if (!StartStep(ftpFctMkd)) return;
  ExecAsync(ftpMkdAsync, "MKD " + FHostFileName, {257}, nullptr);
}

void TCustomFtpCli::RmdAsync() {
  if (!StartStep(ftpFctRmd)) return;
  ExecAsync(ftpRmdAsync, "RMD " + FHostFileName, {250, 257}, nullptr);
}

void TCustomFtpCli::DeleAsync() {
  if (!StartStep(ftpFctDele)) return;
  ExecAsync(ftpDeleAsync, "DELE " + FHostFileName, {250, 257}, nullptr);
}

void TCustomFtpCli::SizeAsync() {
  // Cleared before anything is checked, so a refused or failed SIZE never
  // leaves the size of an earlier file behind.
  FRemoteFileSize = 0;
  FRemoteSize = -1;
  if (!StartStep(ftpFctSize)) return;
  ExecAsync(ftpSizeAsync, "SIZE " + FHostFileName, {213}, &TCustomFtpCli::DoneSizeAsync);
}

void TCustomFtpCli::DoneSizeAsync() {
  if (FRequest.result == 0) FRemoteSize = ParseSizeReply(FLastResponse);
  EndRequest(static_cast<uint16_t>(FRequest.result));
}

void TCustomFtpCli::MdtmAsync() {
  FRemoteFileTime = -1;
  if (!StartStep(ftpFctMdtm)) return;
  ExecAsync(ftpMdtmAsync, "MDTM " + FHostFileName, {213}, &TCustomFtpCli::DoneMdtmAsync);
}

void TCustomFtpCli::DoneMdtmAsync() {
  if (FRequest.result == 0) FRemoteFileTime = ParseMdtmReply(FLastResponse);
  EndRequest(static_cast<uint16_t>(FRequest.result));
}

void TCustomFtpCli::MfmtAsync() {
  if (FRemoteFileTime < 0) {
    HandleError("RemoteFileTime not set");
    return;
  }
  if (!StartStep(ftpFctMfmt)) return;
  ExecBeforeStore(ftpMfmtAsync, "MFMT " + FormatFtpTime(FRemoteFileTime) + " " + FHostFileName, {213, 250});
}

void TCustomFtpCli::MdtmSetAsync() {
  if (FRemoteFileTime < 0) {
    HandleError("RemoteFileTime not set");
    return;
  }
  if (!StartStep(ftpFctMfmt)) return;
  ExecBeforeStore(ftpMdtmSetAsync, "MDTM " + FormatFtpTime(FRemoteFileTime) + " " + FHostFileName,
                  {213, 250, 253});
}

void TCustomFtpCli::TypeSetAsync() {
  if (!StartStep(ftpFctTypeSet)) return;
  const std::string cmd = std::string("TYPE ") + FTransferType;
  if (PipeliningInUse() && !FPipelining.connection.order_checked) return CheckCommandsTogether(cmd);
  ExecAsync(ftpTypeSetAsync, cmd, {200}, nullptr);
}

void TCustomFtpCli::TypeBinaryAsync() {
  SetBinary(true);
  TypeSetAsync();
}

void TCustomFtpCli::TypeAsciiAsync() {
  SetBinary(false);
  TypeSetAsync();
}

void TCustomFtpCli::SystAsync() {
  if (!StartStep(ftpFctSyst)) return;
  ExecAsync(ftpSystAsync, "SYST", {215}, nullptr);
}

void TCustomFtpCli::RenFromAsync() {
  if (!StartStep(ftpFctRenFrom)) return;
  ExecAsync(ftpRenFromAsync, "RNFR " + FHostFileName, {350}, nullptr);
}

void TCustomFtpCli::RenToAsync() {
  if (!StartStep(ftpFctRenTo)) return;
  ExecAsync(ftpRenToAsync, "RNTO " + FLocalFileName, {200, 250, 257}, nullptr);
}

void TCustomFtpCli::QuoteAsync() {
  if (!StartStep(ftpFctQuote)) return;
  ExecAsync(ftpQuoteAsync, FLocalFileName, {0}, nullptr);
}

void TCustomFtpCli::RestAsync() {
  if (!StartStep(ftpFctRest)) return;
  const bool store_restart = FRequest.request == ftpRestPutAsync || FRequest.request == ftpRestartPutAsync;
  if (!store_restart && !FOptions.Contains(ftpNoAutoResumeAt)) FResumeAt = LocalFileSize(FLocalFileName);
  if (FResumeAt > 0) {
    ExecAsync(ftpRestAsync, "REST " + std::to_string(FResumeAt), {0}, nullptr);
    return;
  }
  // Nothing to restart from: the step succeeds without a command.
  BeginRequest();
  FRequest.reply_handler = &TCustomFtpCli::NextExecAsync;
  FRequest.done_handler = nullptr;
  EndRequest(0);
}

void TCustomFtpCli::QuitAsync() {
  // Only once QUIT may start: a refused QUIT must not pull the local file
  // from under a transfer that is still running.
  if (!StartStep(ftpFctQuit)) return;
  DestroyLocalStream();
  ExecAsync(ftpQuitAsync, "QUIT", {221}, &TCustomFtpCli::DoneQuitAsync);
}

void TCustomFtpCli::DoneQuitAsync() {
  // Success or not, QUIT ends the session. The close completes the request
  // from the session-closed handler, after OnSessionClosed.
  FControlSocket->Close();
  // Should the server have gone already, no close event follows.
  EndRequest(static_cast<uint16_t>(FRequest.result));
}
