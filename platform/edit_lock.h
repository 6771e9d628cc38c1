#pragma once
// An exclusive advisory lock for editing a small file that is written by
// replacing it whole (a new file renamed over it): read, edit and replace
// run as one step among all programs that take this lock, so two of them
// editing at once lose neither edit.
//
// The lock sits on the file itself. A writer that replaces it leaves the old
// file behind under the lock, so a waiter that gets the lock checks that the
// name still leads to the file it locked, and locks the new one otherwise.
#include <chrono>
#include <string>

class EditLock {
 public:
  enum class State {
    kHeld,         // ours until the object goes
    kNoLocksHere,  // the file system gives no such lock: the edit goes on unguarded
    kBusy,         // another program held it for the whole wait
    kFailed,       // the file could not be opened or created; error() tells why
  };

  // Takes the lock on `path`, waiting up to `wait` for another holder to let
  // go. A missing file is created empty (mode 0600): an empty file and no
  // file mean the same to the editors. Anything but a regular file is not
  // locked (kNoLocksHere), for the reader to refuse.
  EditLock(const std::string& path, std::chrono::milliseconds wait);
  ~EditLock();
  EditLock(const EditLock&) = delete;
  EditLock& operator=(const EditLock&) = delete;

  State state() const { return state_; }
  bool Usable() const { return state_ == State::kHeld || state_ == State::kNoLocksHere; }
  // errno of the failure, for kFailed.
  int error() const { return error_; }

 private:
  // One attempt: opens `path` and tries the lock once.
  State TryOnce(const std::string& path);

  int fd_ = -1;
  State state_ = State::kFailed;
  int error_ = 0;
};
