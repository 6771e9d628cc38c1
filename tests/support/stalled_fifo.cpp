/*
 * Makes the FIFO and starts a thread that sleeps on a condition variable until the destructor sets
 * the stop flag or the rescue time passes.
 */
#include "tests/support/stalled_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

StalledFifo::StalledFifo(std::string path, int rescue_ms) : path_(std::move(path)) {
  if (::mkfifo(path_.c_str(), 0666) != 0) throw std::runtime_error("mkfifo " + path_);
  watchdog_ = std::thread([this, rescue_ms] { Watch(rescue_ms); });
}

StalledFifo::~StalledFifo() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  watchdog_.join();
}

void StalledFifo::Watch(int rescue_ms) {
  std::unique_lock lock(mutex_);
  if (wake_.wait_for(lock, std::chrono::milliseconds(rescue_ms), [this] { return stopping_; })) return;
  rescued_ = true;
  // The reading end first: with a reader present the writing end opens
  // without waiting too.
  const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  // Waiting releases the mutex, so the destructor can set stopping_ and cut this pause short; both
  // ends stay open meanwhile for a blocked opener to get through.
  wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; });
  if (writer >= 0) ::close(writer);
  if (reader >= 0) ::close(reader);
}
