#include "tests/support/nat_relay.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <list>
#include <stdexcept>
#include <vector>

#include "platform/address_list.h"

namespace {

using Clock = std::chrono::steady_clock;
// How often the loop looks at the kernel's segment counters when nothing
// arrives: keep-alive probes wake no one in user space.
constexpr int kPollMs = 50;

std::string LoopbackOf(const std::string& host) { return IsIPv6Address(host) ? "::1" : "127.0.0.1"; }

// A socket bound to a free loopback port of `host`'s family; listening or
// not. A connect to a bound socket that does not listen is refused.
int BoundSocket(const std::string& host, bool listening, uint16_t& port) {
  const SocketAddress at = *NumericAddress(host, 0);
  const int fd = ::socket(at.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (fd < 0 || ::bind(fd, at.get(), at.length) != 0 || (listening && ::listen(fd, 16) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("relay: cannot bind on " + host);
  }
  port = AddressPort(bound);
  return fd;
}

// Packets the kernel saw on the connection, both ways: what a router sees.
uint64_t SegmentCount(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
  return uint64_t{info.tcpi_segs_in} + info.tcpi_segs_out;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

struct Relayed {
  int client = -1;
  int server = -1;
  std::string from_client;  // an incomplete command line, when rewriting
  bool forgotten = false;
  Clock::time_point last_packet = Clock::now();
  uint64_t segments = 0;
};

}  // namespace

class NatRelay::Loop {
 public:
  Loop(NatRelay& owner, const NatRelayOptions& options) : owner_(owner), options_(options) {
    listener_ = BoundSocket(LoopbackOf(options.server_host), true, owner.port_);
    refusing_port_ = 0;
    refusing_ = BoundSocket(LoopbackOf(options.server_host), false, refusing_port_);
  }
  ~Loop() {
    for (Relayed& r : relayed_) Close(r);
    ::close(listener_);
    ::close(refusing_);
  }

  void Run() {
    while (!owner_.stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const Relayed& r : relayed_) {
        fds.push_back({r.client, POLLIN, 0});
        fds.push_back({r.server, POLLIN, 0});
      }
      ::poll(fds.data(), fds.size(), kPollMs);
      size_t i = 1;
      for (auto it = relayed_.begin(); it != relayed_.end(); i += 2) {
        const bool open = Pass(*it, it->client, it->server, fds[i].revents, true) &&
                          Pass(*it, it->server, it->client, fds[i + 1].revents, false);
        if (open) {
          Watch(*it);
          ++it;
        } else {
          Close(*it);
          it = relayed_.erase(it);
        }
      }
      if (fds[0].revents & POLLIN) Accept();  // after the loop above: it has no poll entry yet
    }
  }

 private:
  void Accept() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const SocketAddress to = *NumericAddress(options_.server_host, options_.server_port);
    const int server = ::socket(to.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0 || ::connect(server, to.get(), to.length) != 0) {
      ::close(client);
      if (server >= 0) ::close(server);
      return;
    }
    Relayed r;
    r.client = client;
    r.server = server;
    r.segments = SegmentCount(client) + SegmentCount(server);
    relayed_.push_back(r);
  }

  // Moves what arrived on `from` to `to`. False when either end has closed.
  bool Pass(Relayed& r, int from, int to, short revents, bool from_client) {
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return true;
    char buffer[16384];
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    if (r.forgotten) return true;  // the router no longer knows where it goes
    r.last_packet = Clock::now();
    std::string bytes(buffer, static_cast<size_t>(n));
    if (from_client && options_.block_active) bytes = RewriteCommands(r, bytes);
    return SendAll(to, bytes);
  }

  // Whole lines only: a PORT split over two reads must still be caught.
  std::string RewriteCommands(Relayed& r, const std::string& bytes) {
    r.from_client += bytes;
    std::string out;
    size_t end;
    while ((end = r.from_client.find('\n')) != std::string::npos) {
      out += RewriteLine(r.from_client.substr(0, end + 1));
      r.from_client.erase(0, end + 1);
    }
    return out;
  }

  std::string RewriteLine(const std::string& line) {
    const std::string verb = line.substr(0, 5);
    const std::string port = std::to_string(refusing_port_);
    if (verb == "PORT " || verb == "port ") {
      ++owner_.rewritten_;
      return "PORT 127,0,0,1," + std::to_string(refusing_port_ / 256) + "," + std::to_string(refusing_port_ % 256) +
             "\r\n";
    }
    if (verb == "EPRT " || verb == "eprt ") {
      ++owner_.rewritten_;
      const std::string loopback = LoopbackOf(options_.server_host);
      return "EPRT |" + std::string(IsIPv6Address(loopback) ? "2" : "1") + "|" + loopback + "|" + port + "|\r\n";
    }
    return line;
  }

  // A router keeps an entry alive on any packet, data or not.
  void Watch(Relayed& r) {
    if (r.forgotten || !options_.idle_limit_ms) return;
    const uint64_t segments = SegmentCount(r.client) + SegmentCount(r.server);
    if (segments != r.segments) {
      r.segments = segments;
      r.last_packet = Clock::now();
      return;
    }
    if (Clock::now() - r.last_packet < std::chrono::milliseconds(*options_.idle_limit_ms)) return;
    r.forgotten = true;
    ++owner_.forgotten_;
  }

  static void Close(Relayed& r) {
    ::close(r.client);
    ::close(r.server);
  }

  NatRelay& owner_;
  NatRelayOptions options_;
  int listener_ = -1;
  int refusing_ = -1;
  uint16_t refusing_port_ = 0;
  std::list<Relayed> relayed_;
};

NatRelay::NatRelay(NatRelayOptions options)
    : options_(std::move(options)), loop_(std::make_unique<Loop>(*this, options_)) {
  thread_ = std::thread([this] { loop_->Run(); });
}

NatRelay::~NatRelay() {
  stop_ = true;
  thread_.join();
}

std::string NatRelay::host() const { return LoopbackOf(options_.server_host); }
