#pragma once
// How far a client's connect and log-in have come, followed from the FTP
// client's state changes and the commands it sends or from the SFTP client's
// stages, and why one that failed did: what a person waiting for a server is
// told.
#include <cstdint>
#include <string>

#include "ftp/ftp_types.h"

enum class SftpOpenStage;

enum class ConnectStep {
  kNameLookup,  // the server's name is being looked up
  kConnecting,  // the connection is being made and the welcome awaited
  kTls,         // AUTH TLS, the handshake, PBSZ and PROT
  kLogIn,       // USER and PASS
  kPreparing,   // logged in: binary mode and the first directory
};

enum class ConnectFailure {
  kTimeout,             // no answer within the time limit
  kRefused,             // nobody listens on the port
  kNameNotFound,        // the name has no address
  kServerRefused,       // a welcome other than 220
  kTlsRefused,          // AUTH TLS, PBSZ or PROT refused, or no TLS session came about
  kCertificateRefused,  // the certificate was not trusted
  kHostKeyRefused,      // the SSH server's host key was not trusted
  kLogInRefused,        // USER or PASS refused
  kOther,               // anything else; the client's text says what
};

class ConnectProgress {
 public:
  // Both return true when the step changed. Fed from the client's
  // OnStateChange and OnCommand.
  bool StateChanged(TFtpState state);
  bool CommandSent(const std::string& command);
  // Fed from the SFTP client's OnOpenStage.
  bool StageReached(SftpOpenStage stage);
  ConnectStep Step() const { return step_; }

 private:
  bool MoveTo(ConnectStep step);
  ConnectStep step_ = ConnectStep::kNameLookup;
};

// Why a connect that had reached `step` failed, from the code its completion
// reported (a socket error number, a TLS failure or the refusing reply) or,
// after the blocking call's own time limit, 426.
ConnectFailure ClassifyConnectFailure(ConnectStep step, int error);

// The same for an SFTP connect, from the SFTP client's own result number
// (sftp/sftp_errors.h).
ConnectFailure ClassifySftpConnectFailure(ConnectStep step, int sftp_error);
