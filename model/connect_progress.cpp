/*
 * Client events are mapped to connect steps, and the step reached later helps to explain a
 * failure. State changes and commands both go through MoveTo, which reports only real changes. The
 * classification looks at the error code first and turns to the step only for a server's reply
 * code.
 */
#include "model/connect_progress.h"

#include "ftp/reply_codes.h"
#include "platform/wsocket_errors.h"

namespace {

// The whole word must match, in the same case: "USER" and "USER bob" count as USER, "USERX" does
// not.
bool StartsWithWord(const std::string& command, const char* word) {
  const std::string w(word);
  return command.compare(0, w.size(), w) == 0 && (command.size() == w.size() || command[w.size()] == ' ');
}

bool IsReplyCode(int error) { return error >= 100 && error < kCodePastLastReply; }

}  // namespace

bool ConnectProgress::MoveTo(ConnectStep step) {
  // A repeated step reports no change, so USER followed by PASS gives true once. No order is
  // enforced; a step may also go back.
  if (step == step_) return false;
  step_ = step;
  return true;
}

bool ConnectProgress::StateChanged(TFtpState state) {
  switch (state) {
    case ftpDnsLookup:
      return MoveTo(ConnectStep::kNameLookup);
    case ftpWaitingBanner:
      return MoveTo(ConnectStep::kConnecting);
    default:
      return false;
  }
}

bool ConnectProgress::CommandSent(const std::string& command) {
  for (const char* word : {"AUTH", "PBSZ", "PROT"})
    if (StartsWithWord(command, word)) return MoveTo(ConnectStep::kTls);
  for (const char* word : {"USER", "PASS", "ACCT"})
    if (StartsWithWord(command, word)) return MoveTo(ConnectStep::kLogIn);
  // Any other command lands here, even one sent before USER; the step then goes back to kLogIn
  // when USER follows.
  return MoveTo(ConnectStep::kPreparing);
}

ConnectFailure ClassifyConnectFailure(ConnectStep step, int error) {
  switch (error) {
    case wsock::kWSAETIMEDOUT:
    case kCodeAborted:  // the client's own time-out
      return ConnectFailure::kTimeout;
    case wsock::kWSAECONNREFUSED:
      return ConnectFailure::kRefused;
    case wsock::kWSAHOST_NOT_FOUND:
    case wsock::kWSATRY_AGAIN:
    case wsock::kWSANO_DATA:
      return ConnectFailure::kNameNotFound;
    case wsock::kTlsCertificateRejected:
      return ConnectFailure::kCertificateRefused;
    case wsock::kTlsHandshakeFailed:
    case wsock::kTlsTruncated:
    case wsock::kTlsFailed:
      return ConnectFailure::kTlsRefused;
    default:
      break;
  }
  // Codes with a meaning of their own are settled above, so kCodeAborted is a time-out at any
  // step.
  if (!IsReplyCode(error)) return ConnectFailure::kOther;
  // The same reply means different things by step: 530 is kServerRefused while connecting but
  // kLogInRefused during the log-in.
  switch (step) {
    case ConnectStep::kTls:
      return ConnectFailure::kTlsRefused;
    case ConnectStep::kLogIn:
      return ConnectFailure::kLogInRefused;
    case ConnectStep::kNameLookup:
    case ConnectStep::kConnecting:
      return ConnectFailure::kServerRefused;
    case ConnectStep::kPreparing:
      break;
  }
  return ConnectFailure::kOther;
}
