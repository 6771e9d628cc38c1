// Requests that send exactly one command and finish with its reply. Each
// checks what it needs, records its step (so the reply handling knows which
// value to take out of a successful reply) and hands the command to ExecAsync.
#include "ftp/custom_ftp_cli.h"
#include "ftp/local_file.h"

void TCustomFtpCli::UserAsync() {
  if (FUserName.empty()) {
    HandleError("UserName emtpy");
    return;
  }
  FCurrentStep = ftpFctUser;
  // An FTP proxy learns the real server from the user name.
  const std::string user = GetConnectionType() == ftpProxy ? FUserName + "@" + FHostName : FUserName;
  ExecAsync(ftpUserAsync, "USER " + user, {331, 230}, nullptr);
}

void TCustomFtpCli::PassAsync() {
  if (FPassWord.empty()) {
    HandleError("Password emtpy");
    return;
  }
  FCurrentStep = ftpFctPass;
  ExecAsync(ftpPassAsync, "PASS " + FPassWord, {230}, nullptr);
}

void TCustomFtpCli::CwdAsync() {
  if (FHostDirName.empty()) {
    HandleError("HostDirName emtpy");
    return;
  }
  FCurrentStep = ftpFctCwd;
  // Some servers answer CWD with 257 and the new directory's name.
  ExecAsync(ftpCwdAsync, "CWD " + FHostDirName, {200, 250, 257}, nullptr);
}

void TCustomFtpCli::CDupAsync() {
  FCurrentStep = ftpFctCDup;
  ExecAsync(ftpCDupAsync, "CDUP", {250}, nullptr);
}

void TCustomFtpCli::PwdAsync() {
  FCurrentStep = ftpFctPwd;
  ExecAsync(ftpPwdAsync, "PWD", {250, 257}, nullptr);
}

void TCustomFtpCli::MkdAsync() {
  FCurrentStep = ftpFctMkd;
  ExecAsync(ftpMkdAsync, "MKD " + FHostFileName, {257}, nullptr);
}

void TCustomFtpCli::RmdAsync() {
  FCurrentStep = ftpFctRmd;
  ExecAsync(ftpRmdAsync, "RMD " + FHostFileName, {250, 257}, nullptr);
}

void TCustomFtpCli::DeleAsync() {
  FCurrentStep = ftpFctDele;
  ExecAsync(ftpDeleAsync, "DELE " + FHostFileName, {250, 257}, nullptr);
}

void TCustomFtpCli::SizeAsync() {
  // Cleared before anything is checked, so a refused or failed SIZE never
  // leaves the size of an earlier file behind.
  FRemoteFileSize = 0;
  FCurrentStep = ftpFctSize;
  ExecAsync(ftpSizeAsync, "SIZE " + FHostFileName, {213}, nullptr);
}

void TCustomFtpCli::TypeSetAsync() {
  FCurrentStep = ftpFctTypeSet;
  ExecAsync(ftpTypeSetAsync, std::string("TYPE ") + FTransferType, {200}, nullptr);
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
  FCurrentStep = ftpFctSyst;
  ExecAsync(ftpSystAsync, "SYST", {215}, nullptr);
}

void TCustomFtpCli::RenFromAsync() {
  FCurrentStep = ftpFctRenFrom;
  ExecAsync(ftpRenFromAsync, "RNFR " + FHostFileName, {350}, nullptr);
}

void TCustomFtpCli::RenToAsync() {
  FCurrentStep = ftpFctRenTo;
  ExecAsync(ftpRenToAsync, "RNTO " + FLocalFileName, {200, 250, 257}, nullptr);
}

void TCustomFtpCli::QuoteAsync() {
  FCurrentStep = ftpFctQuote;
  ExecAsync(ftpQuoteAsync, FLocalFileName, {0}, nullptr);
}

void TCustomFtpCli::RestAsync() {
  FCurrentStep = ftpFctRest;
  const bool store_restart = FCurrentRequest == ftpRestPutAsync || FCurrentRequest == ftpRestartPutAsync;
  if (!store_restart && !FOptions.Contains(ftpNoAutoResumeAt)) FResumeAt = LocalFileSize(FLocalFileName);
  if (FResumeAt > 0) {
    ExecAsync(ftpRestAsync, "REST " + std::to_string(FResumeAt), {0}, nullptr);
    return;
  }
  // Nothing to restart from: the step succeeds without a command. It still
  // must not complete a request that is running, hence the readiness check.
  if (!CheckReady()) return;
  FDoneReported = false;
  FReplyHandler = &TCustomFtpCli::NextExecAsync;
  FDoneHandler = nullptr;
  TriggerRequestDone(0);
}

void TCustomFtpCli::QuitAsync() {
  DestroyLocalStream();
  FCurrentStep = ftpFctQuit;
  ExecAsync(ftpQuitAsync, "QUIT", {221}, &TCustomFtpCli::DoneQuitAsync);
}

void TCustomFtpCli::DoneQuitAsync() {
  // Success or not, QUIT ends the session. The close completes the request
  // from the session-closed handler, after OnSessionClosed.
  FControlSocket->Close();
  // Should the server have gone already, no close event follows.
  TriggerRequestDone(static_cast<uint16_t>(FRequestResult));
}
