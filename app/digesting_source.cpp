#include "app/digesting_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int64_t kCatchUpBlock = 64 * 1024;

}  // namespace

std::unique_ptr<DigestingSource> DigestingSource::Open(const std::string& path, const std::string& digest_name) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<DigestingSource>(new DigestingSource(fd, info.st_size, digest_name));
}

DigestingSource::DigestingSource(int fd, int64_t size, const std::string& digest_name)
    : fd_(fd), size_(size), digest_(digest_name) {}

DigestingSource::~DigestingSource() { ::close(fd_); }

int64_t DigestingSource::Read(void* buffer, int64_t count) {
  ssize_t got;
  do {
    got = ::read(fd_, buffer, static_cast<size_t>(count));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    failed_ = read_failed_ = true;
    return -1;
  }
  const int64_t before = position_;
  position_ += got;
  if (got == 0) {
    ended_ = true;
    // Shared out over the reads, the skipped part is all but digested by
    // now; what is left is at most a block's share.
    if (!CatchUp(position_ - digested_)) failed_ = true;
    return 0;
  }
  if (digested_ == before) {
    digest_.Add(buffer, static_cast<size_t>(got));
    digested_ = position_;
  } else if (!CatchUp(ShareOfSkipped(got))) {
    failed_ = true;
  }
  return got;
}

// The digest still owes what lies between digested_ and the bytes just
// read; the store has the rest of the file ahead. Each read takes the
// share that brings both to the end together.
int64_t DigestingSource::ShareOfSkipped(int64_t count) const {
  const int64_t owed = position_ - digested_;
  const int64_t ahead = std::max<int64_t>(0, size_ - position_) + count;
  const int64_t share = (std::max<int64_t>(0, size_ - digested_) * count + ahead - 1) / ahead;
  return std::min(owed, std::max(share, count));
}

bool DigestingSource::CatchUp(int64_t budget) {
  if (budget > 0 && digested_ < position_) catch_up_.resize(static_cast<size_t>(kCatchUpBlock));
  while (budget > 0 && digested_ < position_) {
    const int64_t want = std::min({budget, position_ - digested_, kCatchUpBlock});
    const ssize_t got = ::pread(fd_, catch_up_.data(), static_cast<size_t>(want), digested_);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // the file shrank under the store: no digest of it
    digest_.Add(catch_up_.data(), static_cast<size_t>(got));
    digested_ += got;
    budget -= got;
  }
  return true;
}

int64_t DigestingSource::Write(const void* /*buffer*/, int64_t /*count*/) { return -1; }

int64_t DigestingSource::Seek(int64_t offset, SeekOrigin origin) {
  const int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? position_ : Size();
  const int64_t target = base + offset;
  if (target < 0 || ::lseek(fd_, target, SEEK_SET) < 0) return -1;
  if (target < digested_) failed_ = true;
  position_ = target;
  return position_;
}

int64_t DigestingSource::Size() {
  struct stat info {};
  return ::fstat(fd_, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

std::string DigestingSource::Hex() {
  if (failed_ || !ended_ || digested_ != position_) return "";
  return digest_.Hex();
}
