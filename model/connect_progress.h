#pragma once
// How far an FTP client's connect and log-in have come, followed from its
// state changes and the commands it sends, and why one that failed did: what
// a person waiting for a server is told.
#include <cstdint>
#include <string>

#include "ftp/ftp_types.h"
#include "model/connect_step.h"

class ConnectProgress {
 public:
  // Both return true when the step changed. Fed from the client's
  // OnStateChange and OnCommand.
  bool StateChanged(TFtpState state);
  bool CommandSent(const std::string& command);
  ConnectStep Step() const { return step_; }
  // Where a session tells its steps itself.
  bool MoveTo(ConnectStep step);

 private:
  ConnectStep step_ = ConnectStep::kNameLookup;
};

// Why a connect that had reached `step` failed, from the code its completion
// reported (a socket error number, a TLS failure or the refusing reply) or,
// after the blocking call's own time limit, 426.
ConnectFailure ClassifyConnectFailure(ConnectStep step, int error);
