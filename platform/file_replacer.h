#pragma once
// Writes a file so that readers only ever see the old or the complete new
// content: the bytes go to a new file beside the target, which replaces the
// target in one rename once it is flushed to disk. Destroyed without a
// successful Commit(), it removes its new file and leaves the target alone.
// A target the user may not write (a read-only file) is never replaced.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

class FileReplacer {
 public:
  explicit FileReplacer(const std::string& target);
  ~FileReplacer();
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;

  // False if the new file could not be created beside the target.
  bool IsOpen() const { return fd_ >= 0; }
  // Returns the number of bytes written; fewer than `count` means failure.
  int64_t Write(const void* buffer, int64_t count);
  // The permissions the new file gets; without it, those of the file it
  // replaces, or what a plain create would give.
  void SetMode(mode_t mode) { mode_ = mode; }
  // Flushes, sets the permissions and renames the file over the target.
  // False, with the target as it was, when any step fails or the target is
  // write-protected for this user.
  bool Commit();

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  std::optional<mode_t> mode_;
};
