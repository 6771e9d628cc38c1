#pragma once
// OpenSSH's "posix-rename@openssh.com", which replaces the target in one
// step, so nobody ever sees it missing. libssh2 has no call for it, so the
// request is written to the session's own SFTP channel and its status read
// back here: a server may allow one channel per session, and a second one
// costs the connection there. libssh2 reads that channel only inside its own
// calls, and the client makes one request at a time, so nothing of libssh2's
// is waiting for an answer meanwhile; answers to writes it gave up on may
// still come, and are passed over.
//
// A server without the extension answers "operation unsupported"; that is
// remembered for the session, and later renames are not asked this way.
#include <cstdint>
#include <string>

struct _LIBSSH2_SFTP;
struct _LIBSSH2_CHANNEL;

class PosixRename {
 public:
  enum class Result {
    kPending,     // call again once the network has moved
    kDone,        // status() holds the server's SFTP status, 0 for success
    kNotOffered,  // the server has no such extension
    kFailed,      // the connection failed; error() holds libssh2's number
  };

  explicit PosixRename(_LIBSSH2_SFTP* sftp);
  PosixRename(const PosixRename&) = delete;
  PosixRename& operator=(const PosixRename&) = delete;

  // Called with the same names until it is no longer kPending.
  Result Rename(const std::string& from, const std::string& to);
  int status() const { return status_; }
  int error() const { return error_; }

 private:
  enum class State { kReady, kSending, kReading, kNotOffered };

  // One step of the request, by state_: queue it, send it, read its status.
  Result Advance(const std::string& from, const std::string& to);
  Result Queue(const std::string& from, const std::string& to);
  Result Send();
  Result ReadStatus();
  // kPending for EAGAIN; otherwise records the error and starts over.
  Result Failed(int rc);
  int Flush();       // sends what is queued: 0 when all is out, else EAGAIN or an error
  int ReadPacket();  // 0 once `packet_` holds a whole packet, else EAGAIN or an error
  // True when `packet_` is the status this request waits for; false for an
  // answer to something else. A packet that cannot be read, or an answer of
  // another type, sets `error_`.
  bool TakeStatus();

  _LIBSSH2_CHANNEL* channel_;
  State state_ = State::kReady;
  std::string outgoing_;
  size_t sent_ = 0;
  std::string packet_;
  // Far above the numbers libssh2 gives its own requests, which count up
  // from 0 for the session.
  uint32_t next_id_ = 0xF0000000u;
  int status_ = 0;
  int error_ = 0;
};
