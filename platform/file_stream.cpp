#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

int TranslateErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return kErrorFileNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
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
  const int fd = ::open(path.c_str(), OpenFlags(access) | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(EISDIR);
  }
  if (const int lock = LockFor(share_mode, access); lock != 0 && ::flock(fd, lock | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  // A new file is emptied only once the lock is ours, so a conflicting open
  // leaves the other holder's data alone.
  if (access == FileAccess::Create && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  return std::unique_ptr<FileStream>(new FileStream(fd));
}

FileStream::~FileStream() { ::close(fd_); }

int64_t FileStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<char*>(buffer);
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

int64_t FileStream::Write(const void* buffer, int64_t count) {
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
  const int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  return ::lseek(fd_, offset, whence);
}

int64_t FileStream::Size() {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 ? st.st_size : -1;
}

bool FileStream::Flush() { return ::fsync(fd_) == 0; }
