#pragma once
// The one place that knows which protocols there are. A run makes one
// RemoteServer from the server setting of its configuration and opens its
// connections through it; what one connection learns of the server (a way
// it refuses, a command it lacks) then holds for every other one.
#include <memory>

#include "model/remote_session.h"
#include "model/server_address.h"

struct CONFIG_HEADER;

// How a run wants its sessions to work, where a protocol has a choice.
struct SessionOptions {
  // Data connections opened by the server from the start, where the
  // protocol has them (FTP's active mode).
  bool server_connects_back = false;
  // Requests sent ahead of their answers, where the protocol allows it.
  bool send_ahead = false;
  // The open also learns which hash of a stored file the server computes.
  bool wants_hash = false;
  // False: the run only asks questions (a dry run); an open prepares no
  // store.
  bool will_store = true;
};

class RemoteServer {
 public:
  virtual ~RemoteServer() = default;
  virtual std::unique_ptr<RemoteSession> NewSession() = 0;
  // The server as the setting names it.
  virtual const ServerAddress& Address() const = 0;
};

// Whether `server` speaks FTP (plain or over TLS): the windows keep their own
// FTP client for it.
bool SpeaksFtp(const ServerAddress& server);

// From `settings.server`'s scheme: "sftp://" speaks SFTP, anything else FTP
// (with TLS as the scheme asks). `settings` is read now; the user and
// password are copied.
std::unique_ptr<RemoteServer> MakeRemoteServer(const CONFIG_HEADER& settings, const SessionOptions& options);
