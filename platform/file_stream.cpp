#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_lock.h"

namespace {

bool Writes(FileAccess access) { return access != FileAccess::Read; }

// The flock() operation for a sharing mode; 0 means no lock (see the header).
int LockFor(uint16_t share_mode, FileAccess access) {
  switch (share_mode & 0xF0) {
    case kShareExclusive:
    case kShareDenyRead:
      return LOCK_EX;
    case kShareDenyWrite:
      return Writes(access) ? LOCK_EX : LOCK_SH;
    default:
      return 0;
  }
}

int OpenFlags(FileAccess access) {
  switch (access) {
    case FileAccess::Read: return O_RDONLY;
    case FileAccess::Write: return O_WRONLY;
    case FileAccess::ReadWrite: return O_RDWR;
    case FileAccess::Create: return O_WRONLY | O_CREAT;
  }
  return O_RDONLY;
}

// Only regular files hold bytes this program can read and write; a
// directory, FIFO, socket or device is refused. Returns 0 for a regular file,
// which then gets blocking reads and writes again.
int RefuseAllButRegularFiles(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

int TranslateErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return kErrorFileNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EINVAL:  // not a regular file
    case ENXIO:   // a FIFO without a reader, a device without its hardware
    case EROFS: return kErrorAccessDenied;
    case EWOULDBLOCK: return kErrorSharingViolation;
    default: return err;
  }
}

}  // namespace

std::unique_ptr<FileStream> FileStream::Open(const std::string& path, FileAccess access,
                                             uint16_t share_mode, int* error) {
  auto fail = [error](int err) {
    if (error) *error = TranslateErrno(err);
    return nullptr;
  };
  // Opened without waiting: a FIFO would otherwise hold the open until a
  // writer (or reader) comes, and a device might never answer.
  const int fd = ::open(path.c_str(), OpenFlags(access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return fail(errno);
  auto close_and_fail = [&](int err) {
    ::close(fd);
    return fail(err);
  };
  if (const int err = RefuseAllButRegularFiles(fd); err != 0) return close_and_fail(err);
  if (const int lock = LockFor(share_mode, access); lock != 0) {
    switch (LockFile(fd, lock)) {
      case LockResult::Held:
      case LockResult::Unsupported: break;
      case LockResult::Conflict: return close_and_fail(EWOULDBLOCK);
      case LockResult::Failed: return close_and_fail(errno);
    }
  }
  // A new file is emptied only once the lock is ours, so a conflicting open
  // leaves the other holder's data alone.
  if (access == FileAccess::Create && ::ftruncate(fd, 0) != 0) return close_and_fail(errno);
  return std::unique_ptr<FileStream>(new FileStream(fd));
}

FileStream::~FileStream() { ::close(fd_); }

namespace {
constexpr int64_t kReadAheadSize = 64 * 1024;
}

int64_t FileStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<char*>(buffer);
  int64_t done = std::min(count, ahead_length_ - ahead_offset_);
  if (done > 0) {
    std::memcpy(out, read_ahead_.get() + ahead_offset_, static_cast<size_t>(done));
    ahead_offset_ += done;
  }
  if (done == count || count <= 0) return done;
  if (count - done >= kReadAheadSize) {
    const int64_t n = ReadFile(out + done, count - done);
    return n < 0 ? (done > 0 ? done : -1) : done + n;
  }
  if (!read_ahead_) read_ahead_ = std::make_unique<char[]>(kReadAheadSize);
  const int64_t n = ReadFile(read_ahead_.get(), kReadAheadSize);
  ahead_length_ = n < 0 ? 0 : n;
  ahead_offset_ = 0;
  if (n < 0) return done > 0 ? done : -1;
  const int64_t more = std::min(count - done, ahead_length_);
  std::memcpy(out + done, read_ahead_.get(), static_cast<size_t>(more));
  ahead_offset_ = more;
  return done + more;
}

int64_t FileStream::ReadFile(char* out, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd_, out + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

void FileStream::GiveBackReadAhead() {
  const int64_t unread = ahead_length_ - ahead_offset_;
  if (unread > 0) ::lseek(fd_, -unread, SEEK_CUR);
  ahead_length_ = 0;
  ahead_offset_ = 0;
}

int64_t FileStream::Write(const void* buffer, int64_t count) {
  GiveBackReadAhead();
  const auto* in = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, in + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? done : -1;
    done += n;
  }
  return done;
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
  GiveBackReadAhead();
  const int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  return ::lseek(fd_, offset, whence);
}

int64_t FileStream::Size() {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 ? st.st_size : -1;
}

bool FileStream::Flush() { return ::fsync(fd_) == 0; }
