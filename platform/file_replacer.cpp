#include "platform/file_replacer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace {

// Writing through a symbolic link replaces the file it points to, not the link.
std::string ResolveLink(const std::string& target) {
  char resolved[PATH_MAX];
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::realpath(target.c_str(), resolved))
    return resolved;
  return target;
}

// Permissions for the new file: those of the file it replaces, or what a plain
// create would give.
mode_t ModeFor(const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The rename that replaces the target needs only the folder's permission, so
// a file the user made read-only would go all the same: its protection is
// checked here instead. Only "nothing there yet" lets the write go ahead.
bool MayReplace(const std::string& target) {
  return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT;
}

void SyncDirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

FileReplacer::FileReplacer(const std::string& target) : target_(ResolveLink(target)) {
  std::string pattern = target_ + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ >= 0) temp_ = name.data();
}

FileReplacer::~FileReplacer() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

int64_t FileReplacer::Write(const void* buffer, int64_t count) {
  if (fd_ < 0) return -1;
  const auto* in = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, in + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

bool FileReplacer::Commit() {
  if (fd_ < 0) return false;
  const bool flushed = ::fchmod(fd_, mode_ ? *mode_ : ModeFor(target_)) == 0 && ::fsync(fd_) == 0;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!flushed || !closed || !MayReplace(target_) || ::rename(temp_.c_str(), target_.c_str()) != 0) return false;
  temp_.clear();
  SyncDirectoryOf(target_);
  return true;
}
