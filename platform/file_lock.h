#pragma once
// Advisory whole-file locks (flock) as FileStream's sharing modes use them.
//
// Some file systems give no locks at all, or not the kind asked for: NFS
// answers flock() with ENOLCK when no lock manager runs, and emulates it with
// byte-range locks that refuse an exclusive lock on a descriptor opened for
// reading (EBADF); FUSE and some others answer EOPNOTSUPP. A file there is no
// less usable, so such an answer is told apart from a real conflict.
enum class LockResult {
  Held,         // the lock is ours until the descriptor closes
  Conflict,     // another opener holds a lock that excludes ours
  Unsupported,  // this file system gives no such lock: go on without one
  Failed,       // anything else; errno tells what
};

// Takes `operation` (LOCK_SH or LOCK_EX) on `fd` without waiting.
LockResult LockFile(int fd, int operation);

// The call LockFile makes, flock() unless a test put another in its place to
// act out a file system without locks. nullptr restores flock().
using FlockFunction = int (*)(int fd, int operation);
void SetFlockFunction(FlockFunction function);
