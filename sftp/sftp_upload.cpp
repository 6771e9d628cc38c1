// Put: the local file is read a buffer at a time and handed to libssh2,
// which keeps several SFTP writes of it in flight; the buffer is topped up
// while the server still confirms its first half, so the pipe never runs dry
// and the whole file is never in memory.
#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sftp/sftp_client.h"
#include "sftp/sftp_errors.h"

namespace {

constexpr int kSmallestBuffer = 32 * 1024;

}  // namespace

SftpStart SftpClient::Put(const std::string& local_path, const std::string& remote_path,
                          const std::string& replaces) {
  return Begin(SftpRequest::kPut, [this, local_path, remote_path, replaces] {
    return OpenLocalFile(local_path, remote_path, replaces);
  });
}

SftpClient::Step SftpClient::OpenLocalFile(const std::string& local_path, const std::string& remote_path,
                                           const std::string& replaces) {
  using namespace sftp_error;
  CloseUpload();
  put_ = Upload{};
  put_.local_path = local_path;
  const auto unreadable = [&](int error) {
    CloseUpload();
    return Step::Failed(kLocalFileUnreadable, OwnErrorText(kLocalFileUnreadable, local_path + ": " + std::strerror(error)));
  };
  put_.fd = ::open(local_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (put_.fd < 0) return unreadable(errno);
  struct stat info {};
  if (::fstat(put_.fd, &info) != 0) return unreadable(errno);
  if (S_ISDIR(info.st_mode)) return unreadable(EISDIR);
  put_.total = static_cast<int64_t>(info.st_size);
  put_.mode = info.st_mode & 0777;
  // A small file needs no more room than itself: many connections at once
  // would otherwise each hold the whole buffer for a few bytes.
  const int64_t room = std::min<int64_t>(std::max(settings.write_buffer_bytes, kSmallestBuffer),
                                         std::max<int64_t>(put_.total, kSmallestBuffer));
  put_.buffer.resize(static_cast<size_t>(room));
  if (!replaces.empty())
    return Step::Then([this, replaces, remote_path] { return StatReplaced(replaces, remote_path); });
  return Step::Then([this, remote_path] { return OpenRemoteFile(remote_path); });
}

// A file that replaces another must not be readable by more people than the
// old one was; a file that replaces none is new, with the local file's mode.
SftpClient::Step SftpClient::StatReplaced(const std::string& replaces, const std::string& remote_path) {
  LIBSSH2_SFTP_ATTRIBUTES attributes{};
  const int rc = libssh2_sftp_stat_ex(sftp_, replaces.c_str(), static_cast<unsigned>(replaces.size()),
                                      LIBSSH2_SFTP_STAT, &attributes);
  if (rc == LIBSSH2_ERROR_EAGAIN) return Step::Wait();
  const bool missing = rc == LIBSSH2_ERROR_SFTP_PROTOCOL && libssh2_sftp_last_error(sftp_) == sftp_error::kNoSuchFile;
  if (rc && !missing) {
    CloseUpload();
    return Failure(rc);
  }
  if (!rc && (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)) {
    put_.mode = attributes.permissions & 0777;
    put_.mode_replaced = true;
  }
  return Step::Then([this, remote_path] { return OpenRemoteFile(remote_path); });
}

SftpClient::Step SftpClient::OpenRemoteFile(const std::string& remote_path) {
  put_.handle = libssh2_sftp_open_ex(sftp_, remote_path.c_str(), static_cast<unsigned>(remote_path.size()),
                                     LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
                                     static_cast<long>(put_.mode), LIBSSH2_SFTP_OPENFILE);
  if (!put_.handle) {
    const int rc = libssh2_session_last_errno(session_);
    if (rc == LIBSSH2_ERROR_EAGAIN) return Step::Wait();
    CloseUpload();
    return Failure(rc);
  }
  if (put_.mode_replaced) return Step::Then([this] { return SetReplacedMode(); });
  if (OnProgress) OnProgress(0, put_.total);
  return Step::Then([this] { return WriteFile(); });
}

// The mode given at the open passed through the server's umask, and a file
// left from an earlier attempt kept its own: set once more, exactly. A server
// that refuses leaves the file no more open than the umask made it.
SftpClient::Step SftpClient::SetReplacedMode() {
  LIBSSH2_SFTP_ATTRIBUTES attributes{};
  attributes.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
  attributes.permissions = put_.mode;
  const int rc = libssh2_sftp_fstat_ex(put_.handle, &attributes, 1);
  if (rc == LIBSSH2_ERROR_EAGAIN) return Step::Wait();
  if (rc && rc != LIBSSH2_ERROR_SFTP_PROTOCOL) {
    const Step failure = Failure(rc);
    if (!sftp_) return failure;
    return Step::Then([this, failure] { return CloseRemoteFile(failure); });
  }
  put_.mode_replaced = false;
  if (OnProgress) OnProgress(0, put_.total);
  return Step::Then([this] { return WriteFile(); });
}

// Keeps what the server has not confirmed at the front: libssh2 skips what it
// has already sent, as long as the bytes are the same.
bool SftpClient::FillBuffer(std::string& error) {
  const size_t waiting = put_.end - put_.begin;
  if (put_.local_end || waiting >= put_.buffer.size() / 2) return true;
  std::memmove(put_.buffer.data(), put_.buffer.data() + put_.begin, waiting);
  put_.begin = 0;
  put_.end = waiting;
  while (put_.end < put_.buffer.size()) {
    const ssize_t got = ::read(put_.fd, put_.buffer.data() + put_.end, put_.buffer.size() - put_.end);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = put_.local_path + ": " + std::strerror(errno);
      return false;
    }
    if (got == 0) {
      put_.local_end = true;
      break;
    }
    put_.end += static_cast<size_t>(got);
  }
  return true;
}

SftpClient::Step SftpClient::WriteFile() {
  using namespace sftp_error;
  for (;;) {
    std::string error;
    if (!FillBuffer(error)) {
      const Step failure = Step::Failed(kLocalFileUnreadable, OwnErrorText(kLocalFileUnreadable, error));
      return Step::Then([this, failure] { return CloseRemoteFile(failure); });
    }
    if (put_.begin == put_.end) return Step::Then([this] { return CloseRemoteFile(Step::Succeeded()); });
    const ssize_t written = libssh2_sftp_write(put_.handle, put_.buffer.data() + put_.begin, put_.end - put_.begin);
    if (written == LIBSSH2_ERROR_EAGAIN || written == 0) return Step::Wait();
    if (written < 0) {
      const Step failure = Failure(static_cast<int>(written));
      if (!sftp_) return failure;  // the connection is gone, and the handle with it
      return Step::Then([this, failure] { return CloseRemoteFile(failure); });
    }
    put_.begin += static_cast<size_t>(written);
    put_.confirmed += written;
    if (OnProgress) OnProgress(put_.confirmed, put_.total);
  }
}

// The server may only report a write failure at the close (a full disk on
// a network file system); an earlier failure still wins.
SftpClient::Step SftpClient::CloseRemoteFile(const Step& outcome) {
  const int rc = libssh2_sftp_close_handle(put_.handle);
  if (rc == LIBSSH2_ERROR_EAGAIN) return Step::Wait();
  put_.handle = nullptr;
  CloseUpload();
  if (outcome.code != 0) return outcome;
  return rc ? Failure(rc) : Step::Succeeded();
}
