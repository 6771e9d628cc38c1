#pragma once
// The blocking form of a connection's requests, for the windows: they
// connect and check a directory one call at a time, as the FTP client's
// blocking calls let them, whatever protocol runs below.
#include <cstdint>
#include <functional>

class RemoteSession;
struct RemoteResult;

// Starts one request of `client` through `start` and keeps the thread's
// events flowing until that request has ended: its OnRequestDone, which
// still reaches the handler set for it, has been raised. The client's own
// time limits end a request that hangs; an application that is ending
// aborts it. Returns the request's result. A request the session refuses to
// start throws out of here as it does out of `start`.
RemoteResult WaitForRequest(RemoteSession& session, const std::function<void()>& start);
