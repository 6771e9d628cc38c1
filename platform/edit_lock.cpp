#include "platform/edit_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/file_lock.h"

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(10);

// Whether `path` still names the file open on `fd`.
bool StillNamed(const std::string& path, int fd) {
  struct stat named {}, open {};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

}  // namespace

EditLock::EditLock(const std::string& path, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    state_ = TryOnce(path);
    if (state_ != State::kBusy || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(kRetryPause);
  }
}

EditLock::~EditLock() {
  if (fd_ >= 0) ::close(fd_);
}

EditLock::State EditLock::TryOnce(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  // Non-blocking, so that a FIFO put where the file should be is not waited on.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd_ < 0) {
    error_ = errno;
    return State::kFailed;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return State::kNoLocksHere;
  switch (LockFile(fd_, LOCK_EX)) {
    case LockResult::Held:
      // Replaced while we waited: the lock that counts is the new file's.
      return StillNamed(path, fd_) ? State::kHeld : State::kBusy;
    case LockResult::Conflict:
      return State::kBusy;
    case LockResult::Unsupported:
      return State::kNoLocksHere;
    case LockResult::Failed:
      break;
  }
  error_ = errno;
  return State::kFailed;
}
