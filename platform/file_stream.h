#pragma once
// Local files opened with a sharing mode.
//
// Sharing modes keep the flag values other programs of this family store and
// exchange. On Linux they become advisory flock() locks, which bind only
// openers that lock too (every opener in this program does):
//
//   mode              reading opener     writing opener
//   kShareCompat      no lock            no lock
//   kShareExclusive   LOCK_EX            LOCK_EX
//   kShareDenyWrite   LOCK_SH            LOCK_EX
//   kShareDenyRead    LOCK_EX            LOCK_EX
//   kShareDenyNone    no lock            no lock
//
// A shared lock lets other deny-write readers in and keeps lockers that want
// to write out; an exclusive lock keeps every other locker out. Locks are
// taken without waiting: a conflict fails the open at once. On a file system
// that gives no such lock (see platform/file_lock.h) the file opens unlocked,
// as it would for any opener there.
//
// Only regular files open. A directory, FIFO, socket or device is refused at
// once, never waited on, with kErrorAccessDenied.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/stream.h"

constexpr uint16_t kShareCompat = 0x00;
constexpr uint16_t kShareExclusive = 0x10;
constexpr uint16_t kShareDenyWrite = 0x20;
constexpr uint16_t kShareDenyRead = 0x30;
constexpr uint16_t kShareDenyNone = 0x40;

enum class FileAccess {
  Read,       // existing file, read only
  Write,      // existing file, write only
  ReadWrite,  // existing file
  Create,     // created anew (an existing file is emptied), write only
};

// Errors kept in the numbering the rest of the program reports.
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorSharingViolation = 32;

class FileStream : public Stream {
 public:
  // Returns nullptr on failure and, if `error` is given, one of the error
  // numbers above (or the raw errno for anything else).
  static std::unique_ptr<FileStream> Open(const std::string& path, FileAccess access,
                                          uint16_t share_mode, int* error = nullptr);
  ~FileStream() override;  // releases the lock and closes the file
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override;
  // Forces written bytes to the disk; false when the disk reports a failure.
  bool Flush();

 private:
  explicit FileStream(int fd) : fd_(fd) {}
  int64_t ReadFile(char* out, int64_t count);
  // Returns the read-ahead bytes not handed out yet, so that the file's own
  // position is the stream's position again.
  void GiveBackReadAhead();

  int fd_;
  // Small sequential reads (a transfer takes about 1.5 KB at a time) are
  // served from one larger read of the file instead of a system call each.
  std::unique_ptr<char[]> read_ahead_;
  int64_t ahead_length_ = 0;
  int64_t ahead_offset_ = 0;
};
