#pragma once
// An SFTP channel of our own beside libssh2's, for the one request libssh2
// cannot make: OpenSSH's "posix-rename@openssh.com", which replaces the
// target in one step, so nobody ever sees it missing. The channel is opened
// on first use, learns from the server's greeting whether the extension is
// there, and stays open for the session's later renames.
#include <cstdint>
#include <string>

struct _LIBSSH2_SESSION;
struct _LIBSSH2_CHANNEL;

class PosixRenameChannel {
 public:
  enum class Result {
    kPending,     // call again once the network has moved
    kDone,        // status() holds the server's SFTP status, 0 for success
    kNotOffered,  // the server has no such extension (or no second channel)
    kFailed,      // the connection failed; error() holds libssh2's number
  };

  explicit PosixRenameChannel(_LIBSSH2_SESSION* session) : session_(session) {}
  // Frees the channel; the session must still exist.
  ~PosixRenameChannel();
  PosixRenameChannel(const PosixRenameChannel&) = delete;
  PosixRenameChannel& operator=(const PosixRenameChannel&) = delete;

  // Called with the same names until it is no longer kPending.
  Result Rename(const std::string& from, const std::string& to);
  int status() const { return status_; }
  int error() const { return error_; }

 private:
  enum class State { kOpening, kStarting, kGreeting, kReadingVersion, kReady, kRenaming, kReadingStatus, kNotOffered };

  Result Advance(const std::string& from, const std::string& to);
  int Flush();          // sends what is queued: 0 when all is out, else EAGAIN or an error
  int ReadPacket();     // 0 once `packet_` holds a whole packet, else EAGAIN or an error
  bool VersionOffersRename() const;
  bool ReadStatus();

  _LIBSSH2_SESSION* session_;
  _LIBSSH2_CHANNEL* channel_ = nullptr;
  State state_ = State::kOpening;
  std::string outgoing_;
  size_t sent_ = 0;
  std::string packet_;
  uint32_t next_id_ = 1;
  int status_ = 0;
  int error_ = 0;
};
