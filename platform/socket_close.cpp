#include "platform/socket_close.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <unordered_set>

namespace socket_close {
namespace {

constexpr int kCloserIdleMs = 120 * 1000;
constexpr int kPeerCloseWaitMs = 5 * 1000;
constexpr int kLookAgainMs = 250;

bool ReadLinger(int fd, linger& li) {
  socklen_t len = sizeof li;
  return getsockopt(fd, SOL_SOCKET, SO_LINGER, &li, &len) == 0;
}

// Bytes the kernel holds that the peer has not acknowledged yet (sent or not).
int Unacknowledged(int fd) {
  int count = 0;
  return ioctl(fd, SIOCOUTQ, &count) == 0 ? count : 0;
}

void Abort(int fd) {
  linger li{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &li, sizeof li);
  close(fd);
}

// Shutdown for sending, then close. A "linger on with a timeout" setting
// becomes the kernel's background graceful close, so close() cannot block.
void ShutdownAndClose(int fd) {
  linger li{};
  if (ReadLinger(fd, li) && li.l_onoff && li.l_linger != 0) {
    li = {0, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &li, sizeof li);
  }
  const bool abortive = LingerIsAbortive(fd);
  shutdown(fd, SHUT_WR);
  DrainReceived(fd);
  if (abortive) {
    Abort(fd);
  } else {
    close(fd);
  }
}

// Sends the bytes still queued when a connection was closed, then closes it
// once the peer has acknowledged them (after reading what the peer still
// sends, when there is a reader for it).
class LingeringClose {
 public:
  static void Start(int fd, std::string data, size_t offset, Reader reader, int idle_limit_ms) {
    Running().insert(new LingeringClose(fd, std::move(data), offset, std::move(reader), idle_limit_ms));
  }

  static std::unordered_set<LingeringClose*>& Running() {
    static auto* running = new std::unordered_set<LingeringClose*>();
    return *running;
  }

 private:
  LingeringClose(int fd, std::string data, size_t offset, Reader reader, int idle_limit_ms)
      : fd_(fd),
        data_(std::move(data)),
        offset_(offset),
        reader_(std::move(reader)),
        idle_limit_ms_(idle_limit_ms > 0 ? idle_limit_ms : kCloserIdleMs) {
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write);
    QObject::connect(notifier_, &QSocketNotifier::activated, [this] { OnWritable(); });
    timer_ = new QTimer();
    timer_->setSingleShot(true);
    QObject::connect(timer_, &QTimer::timeout, [this] {
      if (awaiting_peer_) {
        CheckPeerClose();
      } else {
        Finish(false);
      }
    });
    timer_->start(idle_limit_ms_);
  }

  void AwaitPeerClose() {
    delete notifier_;
    shutdown(fd_, SHUT_WR);
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, [this] { OnReadable(); });
    awaiting_peer_ = true;
    clock_.start();
    last_progress_ms_ = 0;
    unacknowledged_ = Unacknowledged(fd_);
    timer_->start(kLookAgainMs);
  }

  // A peer that reads slowly may hold our last bytes unacknowledged long
  // after they were handed over; a reset would destroy them, so the wait goes
  // on while it acknowledges some. Once it has everything, its answer (when
  // there is a reader for one) gets a few seconds, and the close that follows
  // is graceful all the same.
  void CheckPeerClose() {
    const int unacknowledged = Unacknowledged(fd_);
    const qint64 now = clock_.elapsed();
    if (unacknowledged < unacknowledged_) last_progress_ms_ = now;
    unacknowledged_ = unacknowledged;
    if (unacknowledged == 0 && (!reader_ || now >= kPeerCloseWaitMs)) {
      Finish(true);
    } else if (unacknowledged > 0 && now - last_progress_ms_ >= idle_limit_ms_) {
      Finish(false);
    } else {
      timer_->start(kLookAgainMs);
    }
  }

  void OnReadable() {
    char buffer[16384];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        if (reader_) reader_(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      Finish(true);  // the peer has closed too
      return;
    }
  }

  void OnWritable() {
    bool progress = false;
    while (offset_ < data_.size()) {
      ssize_t n = send(fd_, data_.data() + offset_, std::min(data_.size() - offset_, kMaxWriteChunk),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        offset_ += static_cast<size_t>(n);
        progress = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      Finish(false);  // the peer is gone
      return;
    }
    if (offset_ >= data_.size()) {
      if (reader_ || Unacknowledged(fd_) > 0) {
        AwaitPeerClose();
      } else {
        Finish(true);
      }
      return;
    }
    if (progress) timer_->start(idle_limit_ms_);
  }

  void Finish(bool sent) {
    delete notifier_;  // safe inside its own activation (Qt guards it)
    notifier_ = nullptr;
    delete timer_;
    timer_ = nullptr;
    if (sent) {
      ShutdownAndClose(fd_);
    } else {
      Abort(fd_);
    }
    Running().erase(this);
    delete this;
  }

  int fd_;
  std::string data_;
  size_t offset_;
  Reader reader_;
  int idle_limit_ms_;
  bool awaiting_peer_ = false;
  QElapsedTimer clock_;  // since the wait for the peer's close began
  qint64 last_progress_ms_ = 0;
  int unacknowledged_ = 0;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* timer_ = nullptr;
};

}  // namespace

size_t ClosesInBackground() { return LingeringClose::Running().size(); }

bool LingerIsAbortive(int fd) {
  linger li{};
  return ReadLinger(fd, li) && li.l_onoff && li.l_linger == 0;
}

void DrainReceived(int fd) {
  char scratch[16384];
  for (int i = 0; i < 64; ++i) {
    ssize_t n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n <= 0) break;
  }
}

void Close(int fd, Manner manner, std::string queued, size_t offset, Reader reader, int idle_limit_ms) {
  switch (manner) {
    case Manner::kAbortive:
      Abort(fd);
      return;
    case Manner::kImmediate:
      close(fd);
      return;
    case Manner::kGraceful:
      // The kernel goes on sending what it holds after close() too, but it
      // resets an orphaned connection first when memory or orphan slots run
      // short, and gives up on one sooner: so the descriptor stays ours while
      // the peer still has bytes to acknowledge.
      if (offset >= queued.size() && (LingerIsAbortive(fd) || Unacknowledged(fd) == 0)) {
        ShutdownAndClose(fd);
      } else if (LingerIsAbortive(fd)) {
        Abort(fd);
      } else {
        LingeringClose::Start(fd, std::move(queued), offset, std::move(reader), idle_limit_ms);
      }
      return;
  }
}

}  // namespace socket_close
