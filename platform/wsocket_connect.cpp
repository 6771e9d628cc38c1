// TWSocket's way to a connection: the addresses a Connect tries in turn,
// each attempt and its time limit, and the SOCKS handshake before the
// connection is handed to its owner. See wsocket.h for the contract.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/address_list.h"
#include "platform/keep_alive.h"
#include "platform/name_lookup.h"
#include "platform/socket_close.h"
#include "platform/socks_handshake.h"
#include "platform/wsocket_errors.h"
#include "platform/wsocket_impl.h"

using wsocket_detail::ErrorText;
using wsocket_detail::ResolvePort;

namespace {

bool IsDotted(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

// The address SOCKS relays to: its protocol level 4 carries IPv4 only.
std::string SocksTarget(const std::vector<std::string>& addresses) {
  for (const std::string& a : addresses)
    if (IsDotted(a)) return a;
  return addresses.front();
}

}  // namespace

// ---- connect ----

void TWSocket::Impl::ConnectDone(int error) {
  attempt_timer_.Disarm();
  if (error != 0 && TryNextCandidate()) return;
  if (error != 0) {
    ConnectFailed(error);
    return;
  }
  if (!socks_) {
    Connected();
    return;
  }
  state_ = wsSocksConnected;
  SetWriteWatch(false);
  HandleSocksResult(socks_->Begin());
}

void TWSocket::Impl::ConnectFailed(int error) {
  SetReadWatch(false);
  SetWriteWatch(false);
  last_error_ = error;
  const unsigned gen = generation_;
  if (!Raise(&TWSocket::OnSessionConnected, error)) return;
  // The socket closes itself once the event has returned, unless the
  // handler already closed (or reused) it.
  if (gen == generation_ && state_ != wsClosed) InternalClose(error, Ending::kAbortive, ClosedEvent::kRaise);
}

void TWSocket::Impl::Connected() {
  state_ = wsConnected;
  data_sent_pending_ = true;  // OnDataSent once the connection is writable
  SetReadWatch(true);
  SetWriteWatch(true);
  Raise(&TWSocket::OnSessionConnected, 0);
}

void TWSocket::Impl::HandleSocksResult(const SocksHandshake::Result& r) {
  if (r.status == SocksHandshake::Status::kFailed) {
    ConnectFailed(r.error);
    return;
  }
  if (!r.send.empty()) {
    // Handshake messages are small and the socket's send buffer is empty
    // while the handshake runs, so one send takes them whole.
    ssize_t n = send(fd_, r.send.data(), r.send.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n != static_cast<ssize_t>(r.send.size())) {
      ConnectFailed(n < 0 ? wsock::WinsockErrorFromErrno(errno) : wsock::kWSAENOBUFS);
      return;
    }
  }
  if (r.status == SocksHandshake::Status::kDone) {
    socks_.reset();
    Connected();
    return;
  }
  SetReadWatch(true);
}

void TWSocket::Impl::SocksReadable() {
  size_t want = std::min<size_t>(socks_->Wanted(), 512);
  char buffer[512];
  ssize_t n = recv(fd_, buffer, want, MSG_DONTWAIT);
  if (n > 0) {
    HandleSocksResult(socks_->Feed(buffer, static_cast<size_t>(n)));
    return;
  }
  if (n == 0) {
    ConnectFailed(wsock::kSocksProtocolError);  // the server hung up mid-handshake
    return;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
  ConnectFailed(wsock::WinsockErrorFromErrno(errno));
}

// ---- trying addresses in turn ----

// The numeric addresses Connect tries, each name replaced by its addresses.
// A name that does not resolve is skipped while others are left.
std::vector<std::string> TWSocket::Impl::ConnectCandidates() const {
  std::vector<std::string> candidates;
  int first_error = 0;
  std::string first_failed;
  for (const std::string& entry : addr_list_) {
    std::vector<std::string> resolved;
    const int rc = ResolveAllBlocking(entry, resolved);
    if (rc == 0) {
      candidates.insert(candidates.end(), resolved.begin(), resolved.end());
    } else if (first_error == 0) {
      first_error = rc;
      first_failed = entry;
    }
  }
  if (candidates.empty())
    throw ESocketException(ErrorText(("Connect: can't resolve " + first_failed).c_str(), first_error));
  return candidates;
}

// Starts connecting to the next candidate. Only opening the descriptor can
// fail inside the call; a refused connect is reported from the event loop,
// like every other outcome.
void TWSocket::Impl::BeginAttempt(std::unique_ptr<SocksHandshake> socks) {
  const std::string host = candidates_[next_candidate_++];
  const SocketAddress to = *NumericAddress(host, candidate_port_);
  const int fd = NewDescriptor(to.family());
  if (!socks) addr_ = host;  // through SOCKS, Addr stays the target
  BeginConnection(fd, wsConnecting);
  socks_ = std::move(socks);
  ApplyLinger();
  if (owner_->KeepAlive.Enabled()) ApplyKeepAlive(fd, owner_->KeepAlive);
  if (const int limit = AttemptLimit(); limit > 0) attempt_timer_.Arm(limit);
  int rc = ::connect(fd, to.get(), to.length);
  int error = (rc == 0 || errno == EINPROGRESS) ? 0 : wsock::WinsockErrorFromErrno(errno);
  if (error == 0) {
    Watch(fd, Watching::kWrite);  // write-ready tells the outcome
    return;
  }
  Watch(fd, Watching::kNothing);
  unsigned gen = generation_;
  QMetaObject::invokeMethod(
      &post_context_,
      [this, gen, error] {
        if (generation_ == gen && state_ == wsConnecting) ConnectDone(error);
      },
      Qt::QueuedConnection);
}

// The shorter of the limits that apply to the attempt just begun; 0: none.
int TWSocket::Impl::AttemptLimit() const {
  const int overall = std::max(owner_->ConnectTimeout, 0);
  const bool another_left = next_candidate_ < candidates_.size();
  if (!another_left || owner_->AddressAttemptTimeout <= 0) return overall;
  return overall == 0 ? owner_->AddressAttemptTimeout : std::min(overall, owner_->AddressAttemptTimeout);
}

// After a failed attempt: drops its descriptor without events and starts the
// next. False when no address is left, or the next cannot even be opened:
// the failure at hand is then the outcome of the connect.
bool TWSocket::Impl::TryNextCandidate() {
  if (state_ != wsConnecting || next_candidate_ >= candidates_.size()) return false;
  DropNotifiers();
  socket_close::Close(fd_, socket_close::Manner::kImmediate);
  fd_ = -1;
  try {
    BeginAttempt(nullptr);
  } catch (ESocketException&) {
    return false;
  }
  return true;
}

void TWSocket::Impl::AttemptTimedOut() {
  if (state_ == wsConnecting) ConnectDone(wsock::kWSAETIMEDOUT);
}

void TWSocket::Connect() {
  Impl& d = *impl_;
  if (d.state_ != wsClosed) throw ESocketException("Connect: socket already in use");
  if (d.addr_.empty()) throw ESocketException("Connect: no address assigned");
  const uint16_t port = d.PrepareOpening("Connect", d.port_);

  std::vector<std::string> candidates;
  uint16_t connect_port = port;
  std::unique_ptr<SocksHandshake> socks;
  if (!d.socks_server_.empty()) {
    std::string target = SocksTarget(d.addr_list_);
    std::string connect_host;
    uint16_t socks_port = 1080;
    if (!d.socks_port_.empty() && !ResolvePort(d.socks_port_, "tcp", socks_port))
      throw ESocketException("Connect: can't resolve socks port '" + d.socks_port_ + "'");
    int rc = ResolveHostBlocking(d.socks_server_, connect_host);
    if (rc != 0) throw ESocketException(ErrorText(("Connect: can't resolve socks server " + d.socks_server_).c_str(), rc));
    connect_port = socks_port;
    // SOCKS 4 carries an address only; 4A and 5 let the server resolve.
    if (d.socks_level_ == "4" && !IsDotted(target)) {
      std::string dotted;
      rc = ResolveHostBlocking(target, dotted);
      if (rc != 0) throw ESocketException(ErrorText(("Connect: can't resolve " + target).c_str(), rc));
      target = dotted;
    }
    socks = std::make_unique<SocksHandshake>(d.socks_level_, SocksAuthentication == socksAuthenticateUsercode,
                                             SocksUsercode, SocksPassword, target, port);
    candidates = {connect_host};
  } else {
    candidates = d.ConnectCandidates();
  }
  d.candidates_ = std::move(candidates);
  d.next_candidate_ = 0;
  d.candidate_port_ = connect_port;
  d.BeginAttempt(std::move(socks));
}
