#include "platform/file_lock.h"

#include <sys/file.h>

#include <cerrno>

namespace {

FlockFunction g_flock = &::flock;

bool MeansNoLocksHere(int err) {
  switch (err) {
    case ENOLCK:
    case EOPNOTSUPP:  // ENOTSUP has the same value on Linux
    case EBADF:       // the descriptor is ours and open: the lock kind is what fails
    case ENOSYS:
      return true;
    default:
      return false;
  }
}

}  // namespace

LockResult LockFile(int fd, int operation) {
  int result;
  do {
    result = g_flock(fd, operation | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return LockResult::Held;
  if (errno == EWOULDBLOCK) return LockResult::Conflict;
  return MeansNoLocksHere(errno) ? LockResult::Unsupported : LockResult::Failed;
}

void SetFlockFunction(FlockFunction function) { g_flock = function ? function : &::flock; }
