// The requests that are one SFTP exchange each (Rename sometimes two), and
// the orderly end of the session.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include "platform/wsocket.h"
#include "sftp/posix_rename.h"
#include "sftp/sftp_client.h"

namespace {

unsigned Length(const std::string& text) { return static_cast<unsigned>(text.size()); }

}  // namespace

// CheckDir and Stat share StatPath and differ only in whether something other than a directory is
// a failure. The lambda holds its own copy of the path, because the step may run again long after
// this call has returned.
SftpStart SftpClient::CheckDir(const std::string& path) {
  return Begin(SftpRequest::kCheckDir, [this, path] { return StatPath(path, true); });
}

SftpStart SftpClient::Stat(const std::string& path) {
  return Begin(SftpRequest::kStat, [this, path] { return StatPath(path, false); });
}

SftpClient::Step SftpClient::StatPath(const std::string& path, bool must_be_directory) {
  LIBSSH2_SFTP_ATTRIBUTES attributes{};
  const int rc = libssh2_sftp_stat_ex(sftp_, path.c_str(), Length(path), LIBSSH2_SFTP_STAT, &attributes);
  // After EAGAIN the whole step runs again with the same arguments, which is how libssh2 expects
  // an unfinished call to be continued. The other requests here follow the same pattern.
  if (rc == LIBSSH2_ERROR_EAGAIN) return Step::Wait();
  if (rc) return Failure(rc);
  // Starting from a blank result keeps values of an earlier Stat out: a size or time the server
  // leaves out reads as -1.
  stat_result_ = SftpFileInfo{};
  if (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) stat_result_.size = static_cast<int64_t>(attributes.filesize);
  if (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) stat_result_.mtime = static_cast<int64_t>(attributes.mtime);
  // Without permission bits is_directory stays false, so CheckDir then ends with kNotADirectory.
  if (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)
    stat_result_.is_directory = LIBSSH2_SFTP_S_ISDIR(attributes.permissions);
  if (must_be_directory && !stat_result_.is_directory)
    return Step::Failed(sftp_error::kNotADirectory, sftp_error::StatusText(sftp_error::kNotADirectory));
  return Step::Succeeded();
}

SftpStart SftpClient::MakeDir(const std::string& path) {
  return Begin(SftpRequest::kMakeDir, [this, path]() -> Step {
    const int rc = libssh2_sftp_mkdir_ex(sftp_, path.c_str(), Length(path), 0755);
    if (rc == LIBSSH2_ERROR_EAGAIN) return Step::Wait();
    return rc ? Failure(rc) : Step::Succeeded();
  });
}

// SFTP version 3 carries both times or neither; the access time gets the
// modification time.
SftpStart SftpClient::SetTime(const std::string& path, int64_t mtime) {
  using namespace sftp_error;
  // SFTP version 3 holds times as unsigned 32-bit seconds, so 4294967295 is the last one accepted.
  // The refusal comes before Begin, so no request starts and no OnRequestDone follows.
  if (mtime < 0 || mtime > 0xFFFFFFFFLL) return {kBadArgument, OwnErrorText(kBadArgument, "time out of range")};
  return Begin(SftpRequest::kSetTime, [this, path, mtime]() -> Step {
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    attributes.flags = LIBSSH2_SFTP_ATTR_ACMODTIME;
    attributes.atime = attributes.mtime = static_cast<unsigned long>(mtime);
    const int rc = libssh2_sftp_stat_ex(sftp_, path.c_str(), Length(path), LIBSSH2_SFTP_SETSTAT, &attributes);
    if (rc == LIBSSH2_ERROR_EAGAIN) return Step::Wait();
    return rc ? Failure(rc) : Step::Succeeded();
  });
}

SftpStart SftpClient::Remove(const std::string& path) {
  return Begin(SftpRequest::kRemove, [this, path]() -> Step {
    const int rc = libssh2_sftp_unlink_ex(sftp_, path.c_str(), Length(path));
    if (rc == LIBSSH2_ERROR_EAGAIN) return Step::Wait();
    return rc ? Failure(rc) : Step::Succeeded();
  });
}

SftpStart SftpClient::Rename(const std::string& from, const std::string& to) {
  return Begin(SftpRequest::kRename, [this, from, to] { return RenameAtomically(from, to); });
}

SftpClient::Step SftpClient::RenameAtomically(const std::string& from, const std::string& to) {
  // Kept across renames so that a server's lack of the extension is remembered. TearDown drops it,
  // since its channel belongs to sftp_; a new connection asks afresh.
  if (!posix_rename_) posix_rename_ = std::make_unique<PosixRename>(sftp_);
  switch (posix_rename_->Rename(from, to)) {
    case PosixRename::Result::kPending:
      return Step::Wait();
    case PosixRename::Result::kDone:
      // A status from the server ends only this request and leaves the session usable; kFailed,
      // below, is a failure of the connection and goes to TransportFailure.
      if (posix_rename_->status() == 0) return Step::Succeeded();
      return Step::Failed(posix_rename_->status(), sftp_error::StatusText(posix_rename_->status()));
    case PosixRename::Result::kNotOffered:
      // Drive runs the plain rename at once within the same request, so the caller still gets one
      // outcome.
      return Step::Then([this, from, to] { return RenamePlainly(from, to); });
    case PosixRename::Result::kFailed:
      break;
  }
  return TransportFailure(posix_rename_->error());
}

// Without the extension: version 3 of SFTP has no flags for rename, and a
// server may refuse to replace a file. The refusal is the caller's to judge;
// the old file is never removed here, where nothing could bring it back.
SftpClient::Step SftpClient::RenamePlainly(const std::string& from, const std::string& to) {
  const int rc = libssh2_sftp_rename_ex(sftp_, from.c_str(), Length(from), to.c_str(), Length(to),
                                        LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC |
                                            LIBSSH2_SFTP_RENAME_NATIVE);
  if (rc == LIBSSH2_ERROR_EAGAIN) return Step::Wait();
  return rc ? Failure(rc) : Step::Succeeded();
}

SftpStart SftpClient::Quit() {
  // Passing false for needs_session lets Quit through where Begin would answer kNotConnected;
  // without a session it succeeds straight away, still through the posted message.
  if (!session_) return Begin(SftpRequest::kQuit, [] { return Step::Succeeded(); }, false);
  return Begin(SftpRequest::kQuit, [this]() -> Step {
    // This step may run several times. If the disconnect below has to wait, sftp_ is already null
    // on the next round and the shutdown is not repeated.
    if (sftp_) {
      if (libssh2_sftp_shutdown(sftp_) == LIBSSH2_ERROR_EAGAIN) return Step::Wait();
      sftp_ = nullptr;
    }
    // Only EAGAIN matters here; with any other result the session is dropped and Quit succeeds.
    const int rc = libssh2_session_disconnect(session_, "Bye");
    if (rc == LIBSSH2_ERROR_EAGAIN) return Step::Wait();
    socket_->LingerOnOff = wsLingerOff;  // the goodbye still goes out
    // Detached before Close, so that this handler is not called for a close made on purpose.
    socket_->OnSessionClosed = nullptr;
    socket_->Close();
    // Frees the session and clears the connection's state but leaves generation_ alone, so the
    // completion that Drive posts after this step is still delivered. Abort, in contrast, raises
    // generation_ to silence it.
    TearDown();
    return Step::Succeeded();
  }, false);
}
