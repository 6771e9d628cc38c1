#pragma once
// Which failures of a batch run are worth another attempt, and how long to
// wait before it. A transient failure (the connection lost, a time-out, a
// refusal for now: the server is busy, restarting or short of something)
// may pass; a permanent refusal on a connection that stays (no permission,
// no such directory; or a wrong password) will be given again, so it is not
// retried.
#include <chrono>
#include <string>

#include "model/remote_session.h"

// `outcome` is the request's result. `server_was_reached`: a log-in has
// succeeded in this run, so a refused connection means the server is
// restarting, not that the address is wrong.
bool IsTransientFailure(RemoteOutcome outcome, bool connection_lost, bool server_was_reached);

// The pause before attempt number `retry` (1 for the first retry): 1, 2,
// 4 s, doubling up to a minute.
std::chrono::milliseconds RetryPause(int retry);

// "attempt 2 of 4 in 1 s": how a retry is announced.
std::string AttemptText(int attempt, int attempts, std::chrono::milliseconds pause);
