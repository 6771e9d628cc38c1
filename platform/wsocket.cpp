// TWSocket on POSIX: non-blocking IPv4 and IPv6 sockets watched by QSocketNotifiers of
// the creating thread's Qt event loop. See wsocket.h for the contract.
//
// Inner workings (implementer's choices, documented here):
//  - Events are raised through a copy of the installed handler; a shared
//    "alive" flag tells a dispatching frame whether the handler destroyed the
//    socket, and a generation counter whether it closed or reused it.
//  - Send appends to a user-space queue and tries to hand bytes to the kernel
//    at once; OnDataSent comes from the write notifier once the queue is empty.
//    OnDataSent is raised again at once, up to a bound, while its handler's
//    sends go out at once; with a graceful linger setting those sends are
//    gathered and go to the kernel in one call (see RaiseDataSentBurst).
//  - Close of a connection with bytes still queued in user space (and a linger
//    setting other than "on, 0 s", which is an abortive close) hands the
//    descriptor and the bytes to a background closer that sends them, then
//    shuts the sending side down and closes. The closer gives up after 120 s
//    without progress.
//  - A close never blocks: a "linger on with a timeout" setting is turned into
//    the kernel's background graceful close at the moment of closing.
#include "platform/wsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/address_list.h"
#include "platform/byte_queue.h"
#include "platform/event_pump.h"
#include "platform/name_lookup.h"
#include "platform/socket_close.h"
#include "platform/socks_handshake.h"
#include "platform/watchdog.h"
#include "platform/tls_channel.h"
#include "platform/wsocket_errors.h"
#include "platform/wsocket_impl.h"

using wsocket_detail::ErrorText;
using wsocket_detail::ResolvePort;

namespace {

using socket_close::kMaxWriteChunk;
// OnDataSent events raised back to back before the event loop runs again,
// and the bytes their handlers may queue before they go to the kernel.
constexpr int kDataSentBurst = 64;
constexpr size_t kGatherLimit = 64 * 1024;

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

bool wsocket_detail::ResolvePort(const std::string& text_in, const std::string& proto, uint16_t& port) {
  std::string text = Trim(text_in);
  if (text.empty()) return false;
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (text.size() > 5) return false;
    int value = std::stoi(text);
    if (value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
  }
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  if (getservbyname_r(text.c_str(), proto.empty() ? "tcp" : proto.c_str(), &entry, buffer, sizeof buffer, &found) == 0 &&
      found) {
    port = ntohs(static_cast<uint16_t>(found->s_port));
    return true;
  }
  // Built-in fallback for systems without /etc/services entries.
  static const struct {
    const char* name;
    uint16_t port;
  } kKnown[] = {{"ftp", 21}, {"ftp-data", 20}, {"telnet", 23}, {"smtp", 25}, {"http", 80}, {"socks", 1080}};
  for (const auto& k : kKnown) {
    if (strcasecmp(k.name, text.c_str()) == 0) {
      port = k.port;
      return true;
    }
  }
  return false;
}

std::string wsocket_detail::ErrorText(const char* what, int error) {
  return std::string(what) + ": " + wsock::NumberedErrorText(error);
}

// ---- events ----

// Raises an event through a copy of the installed handler. False when the
// handler destroyed the socket: the caller must return at once.
bool TWSocket::Impl::Raise(TSocketEvent TWSocket::*event, int error) {
  TSocketEvent handler = owner_->*event;
  if (!handler) return true;
  std::shared_ptr<bool> alive = alive_;
  handler(owner_, static_cast<uint16_t>(error));
  return *alive;
}

// ---- notifiers ----

void TWSocket::Impl::Watch(int fd, Watching watching) {
  read_notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  write_notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
  read_notifier_->setEnabled(watching == Watching::kRead || watching == Watching::kReadAndWrite);
  write_notifier_->setEnabled(watching == Watching::kWrite || watching == Watching::kReadAndWrite);
  QObject::connect(read_notifier_.get(), &QSocketNotifier::activated, [this] { OnReadable(); });
  QObject::connect(write_notifier_.get(), &QSocketNotifier::activated, [this] { OnWritable(); });
}

void TWSocket::Impl::SetReadWatch(bool on) {
  if (read_notifier_) read_notifier_->setEnabled(on);
}

void TWSocket::Impl::SetWriteWatch(bool on) {
  if (write_notifier_) write_notifier_->setEnabled(on);
}

void TWSocket::Impl::DropNotifiers() {
  // Safe inside the notifier's own activation: Qt guards the emission.
  read_notifier_.reset();
  write_notifier_.reset();
}

// ---- opening and closing ----

// The checks Connect and Listen share before they touch an address: the
// protocol must be TCP and the port must resolve. Returns the port.
uint16_t TWSocket::Impl::PrepareOpening(const char* operation, const std::string& port_text) {
  if (!proto_.empty() && strcasecmp(proto_.c_str(), "tcp") != 0)
    throw ESocketException(std::string(operation) + ": unsupported protocol '" + proto_ + "'");
  uint16_t port = 0;
  if (!ResolvePort(port_text, "tcp", port))
    throw ESocketException(std::string(operation) + ": can't resolve port '" + port_ + "'");
  return port;
}

// A fresh non-blocking descriptor, or ESocketException.
int TWSocket::Impl::NewDescriptor(int family) {
  int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    last_error_ = wsock::WinsockErrorFromErrno(errno);
    throw ESocketException(ErrorText("socket", last_error_));
  }
  return fd;
}

// Starts a new connection's bookkeeping on `fd`.
void TWSocket::Impl::BeginConnection(int fd, TSocketState state) {
  ++generation_;
  fd_ = fd;
  state_ = state;
  ForgetSendState();
  closed_event_due_ = true;
}

// What one connection's sending left behind: queue, pending events, errors.
void TWSocket::Impl::ForgetSendState() {
  out_.clear();
  out_offset_ = 0;
  data_sent_pending_ = false;
  shutdown_send_pending_ = false;
  send_failed_ = false;
  pending_error_ = 0;
}

void TWSocket::Impl::ApplyLinger() {
  if (fd_ < 0 || owner_->LingerOnOff == wsLingerNoSet) return;
  linger li{};
  li.l_onoff = owner_->LingerOnOff == wsLingerOn ? 1 : 0;
  li.l_linger = owner_->LingerTimeout;
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &li, sizeof li);
}

// Closes the connection. With ClosedEvent::kRaise the owed
// OnSessionClosed(error) is raised after the settings are reset, so the
// handler may prepare the next connection. False when the handler destroyed
// the socket.
bool TWSocket::Impl::InternalClose(int error, Ending ending, ClosedEvent event) {
  if (state_ == wsClosed) return true;
  ++generation_;
  attempt_timer_.Disarm();
  const TSocketState old_state = state_;
  const int fd = fd_;
  fd_ = -1;
  DropNotifiers();
  socks_.reset();
  socket_close::Reader reader;
  if (tls_ && ending == Ending::kGraceful && old_state == wsConnected && !send_failed_ && !shutdown_send_pending_) {
    QueueCloseNotify();
    // The peer's answer may carry session tickets the next connection needs.
    reader = [channel = tls_](const char* data, size_t length) {
      channel->FeedCipher(data, length);
      channel->Advance();
      channel->DiscardPlain();
    };
  }
  EndTls();
  if (fd >= 0) {
    const bool carried_data = old_state == wsConnected || old_state == wsSocksConnected;
    const bool connected = old_state == wsConnected;
    if (ending == Ending::kAbortive) {
      socket_close::Close(fd, carried_data ? socket_close::Manner::kAbortive : socket_close::Manner::kImmediate);
    } else if (!connected) {
      socket_close::Close(fd, socket_close::Manner::kImmediate);
    } else if (send_failed_) {
      // Queued bytes that can never go out are dropped.
      socket_close::Close(fd, socket_close::Manner::kGraceful);
    } else {
      socket_close::Close(fd, socket_close::Manner::kGraceful, std::move(out_), out_offset_, std::move(reader),
                          owner_->LingerTimeout * 1000);
    }
  }
  ForgetSendState();
  state_ = wsClosed;
  // Settings that return to their defaults after a close: the linger pair.
  // Addr, Port, Proto, the SOCKS settings and the handlers stay.
  owner_->LingerOnOff = wsLingerOn;
  owner_->LingerTimeout = 0;
  const bool raise = event == ClosedEvent::kRaise && closed_event_due_;
  closed_event_due_ = false;
  return raise ? Raise(&TWSocket::OnSessionClosed, error) : true;
}

// ---- reading and writing ----

void TWSocket::Impl::OnReadable() {
  switch (state_) {
    case wsListening:
      if (owner_->OnSessionAvailable) {
        Raise(&TWSocket::OnSessionAvailable, 0);
      } else {
        int h = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (h >= 0) close(h);  // nobody takes it
      }
      return;
    case wsSocksConnected:
      if (socks_) SocksReadable();
      return;
    case wsConnected:
      ConnectionReadable();
      return;
    default:
      SetReadWatch(false);
      return;
  }
}

void TWSocket::Impl::ConnectionReadable() {
  if (tls_) {
    TlsReadable();
    return;
  }
  int waiting = 0;
  if (ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) {
    if (owner_->OnDataAvailable) {
      Raise(&TWSocket::OnDataAvailable, 0);
    } else {
      socket_close::DrainReceived(fd_);  // nobody listens: the bytes are discarded
    }
    return;
  }
  char probe;
  ssize_t n = recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return;
  int error;
  if (n == 0) {
    error = pending_error_;
  } else {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    error = pending_error_ ? pending_error_ : wsock::WinsockErrorFromErrno(errno);
  }
  // Peer closed (or reset): what is still queued goes out only after an
  // orderly close.
  InternalClose(error, error == 0 ? Ending::kGraceful : Ending::kAbortive, ClosedEvent::kRaise);
}

// Hands queued bytes to the kernel. False on a fatal error (recorded).
bool TWSocket::Impl::FlushQueue() {
  MoveTlsOutput();
  while (HasOutput()) {
    ssize_t n = send(fd_, out_.data() + out_offset_, std::min(Queued(), kMaxWriteChunk), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_offset_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    send_failed_ = true;
    pending_error_ = n < 0 ? wsock::WinsockErrorFromErrno(errno) : wsock::kWSAECONNRESET;
    return false;
  }
  DropTakenBytes(out_, out_offset_);
  return true;
}

void TWSocket::Impl::OnWritable() {
  if (state_ == wsConnecting) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == EINPROGRESS || err == EALREADY) return;
    ConnectDone(wsock::WinsockErrorFromErrno(err));
    return;
  }
  if (state_ != wsConnected) {
    SetWriteWatch(false);
    return;
  }
  if (send_failed_ || !FlushQueue()) {
    SendFailed();
    return;
  }
  if (HasOutput()) return;  // wait for the next write-ready notification
  SetWriteWatch(false);
  if (shutdown_send_pending_) {
    shutdown_send_pending_ = false;
    shutdown(fd_, SHUT_WR);
  }
  RaiseDataSentBurst();
}

// A sender that answers each OnDataSent with one small block would cost a
// round of the event loop and a system call per block. Instead, the next
// OnDataSent follows right here while the blocks gathered so far stay
// small; they go to the kernel together when the burst ends. (An abortive
// close drops queued bytes, so without a graceful linger setting each send
// still goes to the kernel at once and only the rounds are saved.) The burst is
// bounded so other events still get their turn; a gathering the kernel
// cannot take at once ends it too, and the write notifier carries on.
void TWSocket::Impl::RaiseDataSentBurst() {
  if (TlsHandshaking()) return;  // the owner hears of the connection once TLS is up
  const unsigned gen = generation_;
  for (int round = 0; data_sent_pending_ && round < kDataSentBurst; ++round) {
    data_sent_pending_ = false;
    // Only a graceful close still delivers what was gathered.
    gathering_ = owner_->LingerOnOff != wsLingerOn;
    const bool alive = Raise(&TWSocket::OnDataSent, 0);
    if (!alive) return;  // the handler destroyed the socket
    gathering_ = false;
    if (gen != generation_ || state_ != wsConnected) return;  // closed: queued bytes went with it
    if (Pending() < kGatherLimit) continue;
    if (!FlushQueue() || HasOutput()) break;
  }
  gathering_ = false;
  if (send_failed_ || !FlushQueue()) {
    SetWriteWatch(true);  // the notifier reports the failure
    return;
  }
  SetWriteWatch(HasOutput() || data_sent_pending_ || shutdown_send_pending_);
}

// A fatal send error: the queue is dropped and the connection closes with
// the error. Bytes already received are offered first when someone reads.
void TWSocket::Impl::SendFailed() {
  out_.clear();
  out_offset_ = 0;
  data_sent_pending_ = false;
  SetWriteWatch(false);
  last_error_ = pending_error_;
  int waiting = 0;
  if (owner_->OnDataAvailable && ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) {
    SetReadWatch(true);  // the read path closes with pending_error_ at the end
    return;
  }
  InternalClose(pending_error_, Ending::kAbortive, ClosedEvent::kRaise);
}


// ---------------------------------------------------------------------------

TWSocket::TWSocket() : impl_(std::make_unique<Impl>(this)) {}

TWSocket::~TWSocket() {
  *impl_->alive_ = false;
  impl_->lookup_.Abandon();
  impl_->InternalClose(0, Ending::kGraceful, ClosedEvent::kSilent);
}

const std::string& TWSocket::Addr() const { return impl_->addr_; }
void TWSocket::SetAddr(const std::string& addr) { SetAddrList({addr}); }
void TWSocket::SetAddrList(const std::vector<std::string>& addresses) {
  impl_->addr_list_.clear();
  for (const std::string& a : addresses) impl_->addr_list_.push_back(Trim(a));
  impl_->addr_ = impl_->addr_list_.empty() ? std::string() : impl_->addr_list_.front();
}
const std::string& TWSocket::Port() const { return impl_->port_; }
void TWSocket::SetPort(const std::string& port) { impl_->port_ = Trim(port); }
const std::string& TWSocket::Proto() const { return impl_->proto_; }
void TWSocket::SetProto(const std::string& proto) { impl_->proto_ = Trim(proto); }

void TWSocket::SetLingerOption() { impl_->ApplyLinger(); }

void TWSocket::SetNoDelay() {
  if (impl_->fd_ < 0) return;
  const int one = 1;
  setsockopt(impl_->fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

const std::string& TWSocket::SocksServer() const { return impl_->socks_server_; }
void TWSocket::SetSocksServer(const std::string& server) {
  if (impl_->state_ != wsClosed) throw ESocketException("Can't change socks server if not closed");
  impl_->socks_server_ = Trim(server);
}
const std::string& TWSocket::SocksPort() const { return impl_->socks_port_; }
void TWSocket::SetSocksPort(const std::string& port) {
  if (impl_->state_ != wsClosed) throw ESocketException("Can't change socks port if not closed");
  impl_->socks_port_ = Trim(port);
}
const std::string& TWSocket::SocksLevel() const { return impl_->socks_level_; }
void TWSocket::SetSocksLevel(const std::string& level) {
  if (impl_->state_ != wsClosed) throw ESocketException("Can't change socks level if not closed");
  std::string value = Trim(level);
  if (value == "4a") value = "4A";
  if (value != "4" && value != "4A" && value != "5")
    throw ESocketException("Invalid socks level. Must be 4, 4A or 5.");
  impl_->socks_level_ = value;
}

TSocketState TWSocket::State() const { return impl_->state_; }
int TWSocket::LastError() const { return impl_->last_error_; }
TSocket TWSocket::HSocket() const { return impl_->fd_; }
const std::string& TWSocket::DnsResult() const { return impl_->dns_result_; }
const std::vector<std::string>& TWSocket::DnsResultList() const { return impl_->dns_results_; }

void TWSocket::DnsLookup(const std::string& host_in) {
  std::string host = Trim(host_in);
  if (host.empty()) throw ESocketException("DNS lookup: host name is empty");
  impl_->lookup_.Abandon();
  if (IsNumericAddress(host)) {
    impl_->dns_result_ = host;
    impl_->dns_results_ = {host};
    impl_->last_error_ = 0;
    impl_->Raise(&TWSocket::OnDnsLookupDone, 0);
    return;
  }
  Impl* impl = impl_.get();
  int rc = impl_->lookup_.Start(host, [impl](int error, const std::vector<std::string>& addresses) {
    if (error == 0) {
      impl->dns_results_ = addresses;
      impl->dns_result_ = addresses.front();
    }
    impl->last_error_ = error;
    impl->Raise(&TWSocket::OnDnsLookupDone, error);
  });
  if (rc != 0) {
    impl_->last_error_ = rc;
    throw ESocketException(ErrorText("DNS lookup", rc));
  }
}

void TWSocket::CancelDnsLookup() {
  if (!impl_->lookup_.Running()) return;
  impl_->lookup_.Abandon();
  impl_->last_error_ = wsock::kWSAEINTR;
  impl_->Raise(&TWSocket::OnDnsLookupDone, wsock::kWSAEINTR);
}

void TWSocket::Listen() {
  Impl& d = *impl_;
  if (!d.socks_server_.empty()) throw ESocketException("Listening is not supported thru socks server");
  if (d.state_ != wsClosed) throw ESocketException("Listen: socket already in use");
  const uint16_t port = d.PrepareOpening("Listen", d.port_.empty() ? "0" : d.port_);
  std::string host = d.addr_.empty() ? "0.0.0.0" : d.addr_;
  std::optional<SocketAddress> at = NumericAddress(host, port);
  if (!at) {
    std::string dotted;
    int rc = ResolveHostBlocking(host, dotted);
    if (rc != 0) throw ESocketException(ErrorText(("Listen: can't resolve " + host).c_str(), rc));
    at = NumericAddress(dotted, port);
  }

  const int fd = d.NewDescriptor(at->family());
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, at->get(), at->length) != 0) {
    d.last_error_ = wsock::WinsockErrorFromErrno(errno);
    close(fd);
    throw ESocketException(ErrorText("bind", d.last_error_));
  }
  if (listen(fd, 5) != 0) {
    d.last_error_ = wsock::WinsockErrorFromErrno(errno);
    close(fd);
    throw ESocketException(ErrorText("listen", d.last_error_));
  }
  d.BeginConnection(fd, wsListening);
  d.Watch(fd, Watching::kRead);
}

TSocket TWSocket::Accept() {
  Impl& d = *impl_;
  if (d.state_ != wsListening || d.fd_ < 0) {
    d.last_error_ = wsock::kWSAEINVAL;
    return INVALID_SOCKET;
  }
  int h = accept4(d.fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (h < 0) {
    d.last_error_ = wsock::WinsockErrorFromErrno(errno);
    return INVALID_SOCKET;
  }
  return h;
}

bool TWSocket::PeerOf(TSocket handle, sockaddr_in& address) {
  socklen_t length = sizeof address;
  return getpeername(handle, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET;
}

bool TWSocket::PeerOf(TSocket handle, sockaddr_storage& address) {
  socklen_t length = sizeof address;
  return getpeername(handle, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         (address.ss_family == AF_INET || address.ss_family == AF_INET6);
}

void TWSocket::Release(TSocket handle) {
  if (handle >= 0) close(handle);
}

void TWSocket::Dup(TSocket handle) {
  Impl& d = *impl_;
  if (handle < 0) throw ESocketException("Dup: invalid socket handle");
  if (d.state_ != wsClosed) d.InternalClose(0, Ending::kAbortive, ClosedEvent::kSilent);
  int flags = fcntl(handle, F_GETFL);
  if (flags >= 0) fcntl(handle, F_SETFL, flags | O_NONBLOCK);
  d.BeginConnection(handle, wsConnected);
  d.ApplyLinger();
  if (KeepAlive.Enabled()) ApplyKeepAlive(handle, KeepAlive);
  d.data_sent_pending_ = true;  // OnDataSent once writable
  d.Watch(handle, Watching::kReadAndWrite);
}

int TWSocket::Send(const void* data, int length) {
  Impl& d = *impl_;
  if (d.state_ != wsConnected || d.fd_ < 0) {
    d.last_error_ = wsock::kWSAENOTCONN;
    return -1;
  }
  if (d.send_failed_) {
    d.last_error_ = d.pending_error_;
    return -1;
  }
  if (length <= 0 || !data) return 0;
  d.QueueOutgoing(static_cast<const char*>(data), static_cast<size_t>(length));
  d.data_sent_pending_ = true;
  // Hand what the kernel takes now; the rest and OnDataSent follow from the
  // write notifier (a failure is reported there too, never inside Send).
  if (!d.gathering_) d.FlushQueue();
  d.SetWriteWatch(true);
  return length;
}

int64_t TWSocket::UndeliveredBytes() const {
  const Impl& d = *impl_;
  int in_kernel = 0;
  if (d.fd_ < 0 || ioctl(d.fd_, SIOCOUTQ, &in_kernel) != 0) in_kernel = 0;
  return static_cast<int64_t>(d.Pending()) + in_kernel;
}

int TWSocket::SendStr(const std::string& text) { return Send(text.data(), static_cast<int>(text.size())); }

int TWSocket::Receive(void* buffer, int length) {
  Impl& d = *impl_;
  if (length <= 0) return 0;
  if (d.fd_ < 0 || (d.state_ != wsConnected)) {
    d.last_error_ = wsock::kWSAENOTCONN;
    return -1;
  }
  if (d.tls_) {
    const size_t count = d.TlsHandshaking() ? 0 : d.tls_->ReadPlain(static_cast<char*>(buffer), static_cast<size_t>(length));
    if (count > 0) {
      if (!d.peer_eof_ && d.tls_->PlainAvailable() < Impl::kPlainBacklog) d.SetReadWatch(true);
      return static_cast<int>(count);
    }
    if (d.tls_->state() == TlsChannel::State::kClosedByPeer) return 0;
    // The end without close_notify is reported by the session's close.
    d.last_error_ = wsock::kWSAEWOULDBLOCK;
    return -1;
  }
  for (;;) {
    ssize_t n = recv(d.fd_, buffer, static_cast<size_t>(length), MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    d.last_error_ = wsock::WinsockErrorFromErrno(errno);
    if (d.last_error_ != wsock::kWSAEWOULDBLOCK) d.pending_error_ = d.last_error_;
    return -1;
  }
}

void TWSocket::Shutdown(int how) {
  Impl& d = *impl_;
  if (d.fd_ < 0) {
    d.last_error_ = wsock::kWSAENOTCONN;
    return;
  }
  if (how == 1) {
    d.QueueCloseNotify();
    if (d.HasOutput()) {
      d.shutdown_send_pending_ = true;  // after the queued bytes
      d.SetWriteWatch(true);            // which may be only the close_notify
    } else {
      shutdown(d.fd_, SHUT_WR);
    }
    return;
  }
  if (how == 2) {
    d.tls_plain_out_.clear();
    d.out_.clear();
    d.out_offset_ = 0;
    d.data_sent_pending_ = false;
    d.SetWriteWatch(false);
  }
  if (shutdown(d.fd_, how == 0 ? SHUT_RD : SHUT_RDWR) != 0) d.last_error_ = wsock::WinsockErrorFromErrno(errno);
}

void TWSocket::Close() { impl_->InternalClose(0, Ending::kGraceful, ClosedEvent::kRaise); }

void TWSocket::Abort() {
  impl_->lookup_.Abandon();
  impl_->InternalClose(0, Ending::kAbortive, ClosedEvent::kSilent);
}

void TWSocket::CloseWithError(int error) { impl_->InternalClose(error, Ending::kAbortive, ClosedEvent::kRaise); }

int TWSocket::GetSockName(sockaddr_in& address, int& length) {
  Impl& d = *impl_;
  if (d.fd_ < 0) return d.last_error_ = wsock::kWSAENOTSOCK;
  socklen_t len = static_cast<socklen_t>(std::max(0, length));
  if (getsockname(d.fd_, reinterpret_cast<sockaddr*>(&address), &len) != 0)
    return d.last_error_ = wsock::WinsockErrorFromErrno(errno);
  length = static_cast<int>(len);
  return 0;
}

int TWSocket::GetPeerName(sockaddr_in& address, int& length) {
  Impl& d = *impl_;
  if (d.fd_ < 0) return d.last_error_ = wsock::kWSAENOTSOCK;
  socklen_t len = static_cast<socklen_t>(std::max(0, length));
  if (getpeername(d.fd_, reinterpret_cast<sockaddr*>(&address), &len) != 0)
    return d.last_error_ = wsock::WinsockErrorFromErrno(errno);
  length = static_cast<int>(len);
  return 0;
}

int TWSocket::GetSockName(sockaddr_storage& address) {
  int length = sizeof address;
  return GetSockName(reinterpret_cast<sockaddr_in&>(address), length);
}

int TWSocket::GetPeerName(sockaddr_storage& address) {
  int length = sizeof address;
  return GetPeerName(reinterpret_cast<sockaddr_in&>(address), length);
}

std::string TWSocket::GetPeerAddr() {
  sockaddr_storage address{};
  if (GetPeerName(address) != 0) return {};
  return AddressText(address);
}

int TWSocket::GetSockOpt(int level, int option, void* value, int* length) {
  Impl& d = *impl_;
  if (d.fd_ < 0) {
    d.last_error_ = wsock::kWSAENOTSOCK;
    return -1;
  }
  socklen_t len = length ? static_cast<socklen_t>(std::max(0, *length)) : 0;
  if (getsockopt(d.fd_, level, option, value, &len) != 0) {
    d.last_error_ = wsock::WinsockErrorFromErrno(errno);
    return -1;
  }
  if (length) *length = static_cast<int>(len);
  return 0;
}

void TWSocket::ProcessMessages() { ::ProcessMessages(); }
