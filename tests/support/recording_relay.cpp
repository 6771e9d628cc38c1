/*
 * Accepts loopback connections, opens one connection to the target for each, and moves bytes both
 * ways from a single poll loop while copying what it reads into a log. The constructor opens the
 * listener and the wake descriptor before it starts the thread in Run, which calls Accept for new
 * clients and Pump once per direction of each link. Only that thread touches the links while it
 * runs; the log is shared with callers and guarded by the mutex. Destruction writes to the wake
 * descriptor, joins the thread and then closes the sockets.
 */
#include "tests/support/recording_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Binds to port 0, so the kernel picks a free port, and asks getsockname which one it was. The
// socket already listens on return, so a client may connect before the relay thread has started.
int ListenOnLoopback(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(std::string("recording relay cannot listen: ") + std::strerror(errno));
  }
  // Accept calls accept4 until it fails; a blocking listener would hold the thread there once the
  // queue is empty.
  SetNonBlocking(fd);
  port = ntohs(address.sin_port);
  return fd;
}

// A blocking connect: the target is on loopback and answers at once.
int ConnectTo(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Only numeric hosts are taken, so no name lookup can delay the relay thread.
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd >= 0) SetNonBlocking(fd);
  return fd;
}

// One direction of a relayed connection: bytes read from `from` wait in
// `pending` until `to` takes them; once `from` has ended and everything is
// passed on, `to` is shut for writing so the peer sees the end too.
struct Direction {
  int from;
  int to;
  std::string pending;
  bool ended = false;
  bool shut = false;
};

}  // namespace

struct RecordingRelay::State {
  struct Link {
    std::size_t index;  // into traffic
    Direction up;       // client to server
    Direction down;     // server to client
    bool failed = false;
  };

  std::string target_host;
  uint16_t target_port;
  int listener = -1;
  int wake = -1;
  std::list<Link> links;
  mutable std::mutex mutex;  // guards traffic
  std::vector<Traffic> traffic;
  std::thread thread;

  void Run();
  void Accept();
  // Reads what `direction.from` has and passes on what `direction.to` takes.
  void Pump(Link& link, Direction& direction, std::string Traffic::*record, short from_events, short to_events);
  // The two directions share two sockets crosswise: up.from is down.to, and down.from is up.to.
  // Closing both `from` ends therefore closes each socket exactly once.
  static void Close(Link& link) {
    ::close(link.up.from);
    ::close(link.down.from);
  }
};

RecordingRelay::RecordingRelay(const std::string& target_host, uint16_t target_port)
    : state_(std::make_unique<State>()) {
  state_->target_host = target_host;
  state_->target_port = target_port;
  state_->listener = ListenOnLoopback(port_);
  state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  state_->thread = std::thread([state = state_.get()] { state->Run(); });
}

RecordingRelay::~RecordingRelay() {
  const uint64_t one = 1;
  if (::write(state_->wake, &one, sizeof one) < 0) {
    // The thread is then stopped by nothing: better to hang visibly in the
    // join than to free what it still uses.
  }
  state_->thread.join();
  for (auto& link : state_->links) State::Close(link);
  ::close(state_->listener);
  ::close(state_->wake);
}

std::vector<RecordingRelay::Traffic> RecordingRelay::Connections() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->traffic;
}

bool RecordingRelay::ClientSent(const std::string& bytes) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // The search runs over the joined bytes of one connection, so a match may span several reads.
  for (const Traffic& t : state_->traffic)
    if (t.from_client.find(bytes) != std::string::npos) return true;
  return false;
}

void RecordingRelay::State::Accept() {
  for (;;) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return;
    const int server = ConnectTo(target_host, target_port);
    std::size_t index;
    {
      std::lock_guard<std::mutex> lock(mutex);
      index = traffic.size();
      // A refused target still gets an entry, marked closed, so positions in traffic match the
      // order of acceptance.
      traffic.push_back({});
      traffic.back().closed = server < 0;
    }
    if (server < 0) {
      ::close(client);
      continue;
    }
    links.push_back({index, {.from = client, .to = server, .pending = {}}, {.from = server, .to = client, .pending = {}}});
  }
}

void RecordingRelay::State::Pump(Link& link, Direction& direction, std::string Traffic::*record, short from_events,
                                 short to_events) {
  // A hang-up or an error is a reason to read as well, because recv is what tells the end of the
  // stream (0) from a failure (-1).
  if (!direction.ended && (from_events & (POLLIN | POLLHUP | POLLERR))) {
    char buffer[16384];
    const ssize_t got = ::recv(direction.from, buffer, sizeof buffer, 0);
    if (got > 0) {
      direction.pending.append(buffer, static_cast<std::size_t>(got));
      // Recorded when read, not when passed on, so the log can hold bytes that the other side has
      // not taken yet.
      std::lock_guard<std::mutex> lock(mutex);
      (traffic[link.index].*record).append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      direction.ended = true;
    } else if (errno != EAGAIN && errno != EINTR) {
      link.failed = true;
    }
  }
  // send may take only a part; the rest stays at the front of pending and keeps its order. If
  // nothing was pending before the poll, POLLOUT was not asked for, and bytes read just above wait
  // for the next round.
  if (!direction.pending.empty() && (to_events & POLLOUT)) {
    const ssize_t sent = ::send(direction.to, direction.pending.data(), direction.pending.size(), MSG_NOSIGNAL);
    if (sent > 0) direction.pending.erase(0, static_cast<std::size_t>(sent));
    else if (sent < 0 && errno != EAGAIN && errno != EINTR) link.failed = true;
  }
  if (direction.ended && direction.pending.empty() && !direction.shut) {
    ::shutdown(direction.to, SHUT_WR);
    direction.shut = true;
  }
}

void RecordingRelay::State::Run() {
  for (;;) {
    // Fixed slots first, then two per link: client then server.
    std::vector<pollfd> fds{{wake, POLLIN, 0}, {listener, POLLIN, 0}};
    for (const Link& link : links) {
      // Reading is no longer asked for after the end of the stream, and writing only while bytes
      // wait for this socket; otherwise poll would return at once, round after round, with nothing
      // to do.
      fds.push_back({link.up.from, static_cast<short>((link.up.ended ? 0 : POLLIN) |
                                                      (link.down.pending.empty() ? 0 : POLLOUT)), 0});
      fds.push_back({link.down.from, static_cast<short>((link.down.ended ? 0 : POLLIN) |
                                                        (link.up.pending.empty() ? 0 : POLLOUT)), 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    // The first link owns slots 2 and 3, the second 4 and 5. The list must not grow between
    // filling fds and this walk, so Accept runs after it; an erased link still uses up its two
    // slots.
    std::size_t slot = 2;
    for (auto it = links.begin(); it != links.end(); slot += 2) {
      Link& link = *it;
      const short client_events = fds[slot].revents;
      const short server_events = fds[slot + 1].revents;
      Pump(link, link.up, &Traffic::from_client, client_events, server_events);
      Pump(link, link.down, &Traffic::from_server, server_events, client_events);
      // A socket that has hung up or failed reports so on every poll, asked
      // or not: once its reading side has ended, the link is over, or the
      // loop would spin.
      const bool client_gone = (client_events & POLLERR) || ((client_events & POLLHUP) && link.up.ended);
      const bool server_gone = (server_events & POLLERR) || ((server_events & POLLHUP) && link.down.ended);
      if (link.failed || client_gone || server_gone || (link.up.shut && link.down.shut)) {
        Close(link);
        {
          std::lock_guard<std::mutex> lock(mutex);
          traffic[link.index].closed = true;
        }
        it = links.erase(it);
      } else {
        ++it;
      }
    }
    if (fds[1].revents & POLLIN) Accept();
  }
}
