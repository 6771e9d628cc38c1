#include "app/retry_policy.h"

#include <algorithm>

#include "ftp/reply_codes.h"
#include "platform/wsocket_errors.h"

namespace {

using namespace wsock;


bool IsSocketError(int code) { return code >= 10000; }

// A name that does not resolve stays unresolved for the next minute too.
bool IsLookupFailure(int code) { return code >= kWSAHOST_NOT_FOUND && code <= kWSANO_DATA && code != kWSATRY_AGAIN; }

}  // namespace

bool IsTransientFailure(int code, bool connection_lost, bool server_was_reached) {
  if (code >= kCodeFirstTransientError && code < kCodeFirstPermanentError) return true;
  // A refusal is given again. But a command every server knows that is not
  // understood (500), or a 5xx with the connection gone, is the server's
  // trouble: vsftpd answers "500 OOPS" as its session dies, and closes it a
  // moment later. A refused log-in stays refused.
  if (code == kCodeNotUnderstood) return true;
  if (code >= kCodeFirstPermanentError && code < kCodePastLastReply) return connection_lost && code != kCodeNotLoggedIn;
  if (IsSocketError(code)) {
    if (IsLookupFailure(code)) return false;
    if (code == kWSAECONNREFUSED) return server_was_reached;
    return true;
  }
  return connection_lost;
}

std::string AttemptText(int attempt, int attempts, std::chrono::milliseconds pause) {
  return "attempt " + std::to_string(attempt) + " of " + std::to_string(attempts) + " in " +
         std::to_string(pause.count() / 1000) + " s";
}

std::chrono::milliseconds RetryPause(int retry) {
  const int shift = std::clamp(retry - 1, 0, 6);
  return std::min(std::chrono::milliseconds(1000 << shift), std::chrono::milliseconds(60000));
}
