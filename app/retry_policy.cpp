#include "app/retry_policy.h"

#include <algorithm>

bool IsTransientFailure(RemoteOutcome outcome, bool connection_lost, bool server_was_reached) {
  switch (outcome) {
    case RemoteOutcome::kTransient:
    case RemoteOutcome::kOutOfStep:
    case RemoteOutcome::kLost: return true;
    // A well-formed request the server did not understand is its own
    // trouble: vsftpd answers "500 OOPS" as its session dies, and closes it
    // a moment later.
    case RemoteOutcome::kNotUnderstood: return true;
    // A name that does not resolve stays unresolved for the next minute too.
    case RemoteOutcome::kUnreachable: return false;
    case RemoteOutcome::kConnectRefused: return server_was_reached;
    // A refused log-in stays refused.
    case RemoteOutcome::kPermission: return false;
    // A refusal is given again; with the connection gone, it is the
    // server's trouble.
    case RemoteOutcome::kRefused:
    case RemoteOutcome::kNotFound:
    case RemoteOutcome::kUnsupported:
    case RemoteOutcome::kDone: break;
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
