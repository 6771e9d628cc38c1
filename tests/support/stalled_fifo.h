#pragma once
// A FIFO whose other end nobody opens: an opener that waits for it would
// wait forever. So that a test of "never waits" fails instead of hanging the
// suite, a watchdog thread opens both ends after `rescue_ms`, which lets any
// waiting open return, and closes them a moment later, which ends any
// waiting read. Rescued() tells whether the watchdog had to step in.
//
//   StalledFifo fifo(dir.File("pipe"));
//   EXPECT_EQ(FileStream::Open(fifo.path(), FileAccess::Read, kShareCompat), nullptr);
//   EXPECT_FALSE(fifo.Rescued()) << "the open waited for a writer";
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class StalledFifo {
 public:
  explicit StalledFifo(std::string path, int rescue_ms = 2000);
  ~StalledFifo();  // stops the watchdog; the FIFO stays for its folder's owner to remove
  StalledFifo(const StalledFifo&) = delete;
  StalledFifo& operator=(const StalledFifo&) = delete;

  const std::string& path() const { return path_; }
  bool Rescued() const { return rescued_; }

 private:
  void Watch(int rescue_ms);

  std::string path_;
  std::atomic<bool> rescued_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread watchdog_;
};
