// FileStream reads ahead of small sequential reads; whatever mix of reads,
// seeks and writes follows, the bytes and positions must be those of the
// file itself.
#include "platform/file_stream.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/file_lock.h"
#include "tests/support/stalled_fifo.h"
#include "tests/support/temp_dir.h"

namespace {

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::string ReadSome(FileStream& f, int64_t count) {
  std::string out(static_cast<size_t>(count), '\0');
  const int64_t n = f.Read(out.data(), count);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// A file of `bytes` in `dir`, opened for `access`.
std::unique_ptr<FileStream> OpenWritten(const TempDir& dir, const std::string& bytes, FileAccess access) {
  dir.Write("f.bin", bytes);
  return FileStream::Open(dir.File("f.bin"), access, kShareExclusive);
}

TEST(FileStream, ReadsInAnySizeMatchTheFile) {
  TempDir dir;
  const std::string bytes = Pattern(300000);
  auto f = OpenWritten(dir, bytes, FileAccess::Read);
  ASSERT_TRUE(f);
  std::string got;
  for (int64_t piece : {1514, 1, 70000, 1514, 65536, 3, 200000}) got += ReadSome(*f, piece);
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);
  EXPECT_EQ(f->Read(got.data(), 10), 0) << "end of file";
}

TEST(FileStream, SeekAndWriteSeeThePositionOfWhatWasRead) {
  TempDir dir;
  const std::string bytes = Pattern(100000);
  auto f = OpenWritten(dir, bytes, FileAccess::ReadWrite);
  ASSERT_TRUE(f);

  EXPECT_TRUE(ReadSome(*f, 1514) == bytes.substr(0, 1514));
  EXPECT_EQ(f->Seek(0, SeekOrigin::Current), 1514);
  EXPECT_EQ(f->Seek(-14, SeekOrigin::Current), 1500);
  EXPECT_TRUE(ReadSome(*f, 100) == bytes.substr(1500, 100));

  // A write lands right after the bytes read, not after the read-ahead.
  EXPECT_EQ(f->Write("XYZ", 3), 3);
  EXPECT_TRUE(ReadSome(*f, 10) == bytes.substr(1603, 10));
  f->Seek(1598, SeekOrigin::Begin);
  EXPECT_EQ(ReadSome(*f, 7), bytes.substr(1598, 2) + "XYZ" + bytes.substr(1603, 2));
  EXPECT_EQ(f->Seek(0, SeekOrigin::End), 100000);
  EXPECT_EQ(f->Size(), 100000);
}

// Directories, FIFOs and devices are refused at once, whichever way they are
// opened; a FIFO with no peer would otherwise hold the open forever.
TEST(FileStream, RefusesAllButRegularFilesWithoutWaiting) {
  TempDir dir;
  struct Case {
    const char* name;
    FileAccess access;
  };
  const Case cases[] = {
      {.name = "FIFO read", .access = FileAccess::Read},
      {.name = "FIFO write", .access = FileAccess::Write},
      {.name = "FIFO read-write", .access = FileAccess::ReadWrite},
      {.name = "FIFO create", .access = FileAccess::Create},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StalledFifo fifo(dir.File(std::string("pipe-") + std::to_string(int(c.access))));
    int error = 0;
    EXPECT_EQ(FileStream::Open(fifo.path(), c.access, kShareCompat, &error), nullptr);
    EXPECT_FALSE(fifo.Rescued()) << "the open waited for the FIFO's other end";
    EXPECT_EQ(error, kErrorAccessDenied);
  }
  for (const std::string& other : {dir.path(), std::string("/dev/null")}) {
    SCOPED_TRACE(other);
    int error = 0;
    EXPECT_EQ(FileStream::Open(other, FileAccess::Read, kShareCompat, &error), nullptr);
    EXPECT_EQ(error, kErrorAccessDenied);
  }
}

// What flock() answers decides the open: a conflict or a real failure refuses
// the file, a file system without locks opens it unlocked.
int g_flock_errno = 0;
int FailingFlock(int, int) {
  errno = g_flock_errno;
  return -1;
}

class FileLockTest : public testing::Test {
 protected:
  void TearDown() override { SetFlockFunction(nullptr); }
  TempDir dir_;
};

TEST_F(FileLockTest, LockErrorsThatMeanNoLocksHereOpenTheFileUnlocked) {
  struct Case {
    const char* name;
    int flock_errno = 0;
    bool opens = false;
    int error = 0;
  };
  const Case cases[] = {
      {.name = "no lock manager (NFS)", .flock_errno = ENOLCK, .opens = true},
      {.name = "no flock on this file system", .flock_errno = EOPNOTSUPP, .opens = true},
      {.name = "lock kind refused for the open mode (NFS)", .flock_errno = EBADF, .opens = true},
      {.name = "held by another opener", .flock_errno = EWOULDBLOCK, .opens = false,
       .error = kErrorSharingViolation},
      {.name = "input/output error", .flock_errno = EIO, .opens = false, .error = EIO},
  };
  dir_.Write("f.bin", "bytes");
  SetFlockFunction(&FailingFlock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_flock_errno = c.flock_errno;
    for (uint16_t share : {kShareExclusive, kShareDenyWrite}) {
      int error = 0;
      auto f = FileStream::Open(dir_.File("f.bin"), FileAccess::Read, share, &error);
      ASSERT_EQ(f != nullptr, c.opens) << "share mode " << share;
      if (f) {
        EXPECT_EQ(ReadSome(*f, 10), "bytes");
      } else {
        EXPECT_EQ(error, c.error);
      }
    }
  }
}

}  // namespace
