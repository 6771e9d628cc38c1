// TLS on TWSocket: the TLS engine sits between the owner and the send queue.
// What the owner sends is encrypted into the queue; what arrives is decrypted
// and offered through OnDataAvailable, again and again while it waits, since
// the descriptor no longer tells. See wsocket.h for the contract.
#include <sys/socket.h>

#include <cerrno>

#include "platform/wsocket_errors.h"
#include "platform/wsocket_impl.h"

// ---- TLS ----

void TWSocket::Impl::QueueOutgoing(const char* data, size_t length) {
  if (tls_) {
    tls_plain_out_.append(data, length);
  } else {
    out_.append(data, length);
  }
}

// Encrypts what the owner sent (once the handshake allows) and queues every
// record the TLS engine produced, in order.
void TWSocket::Impl::MoveTlsOutput() {
  if (!tls_) return;
  if (!tls_plain_out_.empty() && tls_->state() == TlsChannel::State::kEstablished && !tls_done_due_) {
    tls_->WritePlain(tls_plain_out_.data(), tls_plain_out_.size());
    tls_plain_out_.clear();
  }
  out_ += tls_->TakeCipher();
}

void TWSocket::Impl::QueueCloseNotify() {
  if (!tls_ || tls_->state() == TlsChannel::State::kHandshaking || tls_->state() == TlsChannel::State::kFailed) return;
  MoveTlsOutput();
  tls_->CloseNotify();
  MoveTlsOutput();
}

void TWSocket::Impl::EndTls() {
  tls_.reset();
  tls_plain_out_.clear();
  tls_done_due_ = false;
  peer_eof_ = false;
  read_error_ = 0;
  delivery_posted_ = false;
}

void TWSocket::Impl::TlsReadable() {
  if (tls_->PlainAvailable() >= kPlainBacklog) {
    SetReadWatch(false);  // Receive turns it on again
    return;
  }
  char buffer[16384];
  for (int round = 0; round < 64; ++round) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      tls_->FeedCipher(buffer, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof buffer) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) read_error_ = wsock::WinsockErrorFromErrno(errno);
    peer_eof_ = true;
    SetReadWatch(false);
    break;
  }
  const bool handshaking = TlsHandshaking();
  const TlsChannel::State state = tls_->Advance();
  if (!FlushQueue()) {
    SetWriteWatch(true);  // the write path reports the failure
    return;
  }
  if (HasOutput()) SetWriteWatch(true);
  if (handshaking) {
    TlsHandshakeProgress(read_error_);
    return;
  }
  if (state == TlsChannel::State::kFailed) {
    tls_error_text_ = tls_->ErrorText();
    InternalClose(wsock::kTlsFailed, Ending::kAbortive, ClosedEvent::kRaise);
    return;
  }
  DeliverPlain();
}

void TWSocket::Impl::TlsHandshakeProgress(int read_error) {
  switch (tls_->state()) {
    case TlsChannel::State::kHandshaking:
      if (!peer_eof_) return;  // more of the handshake to come
      tls_error_text_ = std::string("TLS handshake failed: ") +
                        (read_error ? WSocketErrorDesc(read_error) : "the server closed the connection");
      RaiseTlsDone(read_error ? read_error : wsock::kTlsHandshakeFailed);
      return;
    case TlsChannel::State::kFailed:
      tls_error_text_ = tls_->ErrorText();
      RaiseTlsDone(wsock::kTlsHandshakeFailed);
      return;
    default: {
      const unsigned gen = generation_;
      if (!RaiseTlsDone(0) || gen != generation_ || state_ != wsConnected) return;
      SetWriteWatch(true);  // held sends and OnDataSent go now
      DeliverPlain();
      return;
    }
  }
}

// Raises OnTlsDone once. After an error the socket closes itself once the
// event has returned, unless the handler already closed it. False when the
// handler destroyed the socket.
bool TWSocket::Impl::RaiseTlsDone(int error) {
  if (!tls_done_due_) return true;
  last_error_ = error;
  const unsigned gen = generation_;
  // The flag stays up while the handler runs: it may ask a person about the
  // certificate, and what the peer sends meanwhile must wait, as must what
  // the handler sends.
  if (!Raise(&TWSocket::OnTlsDone, error)) return false;
  if (gen != generation_) return true;
  tls_done_due_ = false;
  if (error != 0 && state_ != wsClosed) InternalClose(error, Ending::kAbortive, ClosedEvent::kRaise);
  return true;
}

// Offers decrypted bytes, again and again while they wait (the descriptor no
// longer tells), then ends the session once the peer's end was reached.
void TWSocket::Impl::DeliverPlain() {
  delivery_posted_ = false;
  // Until the owner has heard OnTlsDone (and decided whether to trust the
  // peer), nothing the peer sent is offered.
  if (tls_done_due_) return;
  if (tls_->PlainAvailable() > 0) {
    if (!owner_->OnDataAvailable) {
      tls_->DiscardPlain();  // nobody listens: the bytes are discarded
    } else {
      const unsigned gen = generation_;
      if (!Raise(&TWSocket::OnDataAvailable, 0) || gen != generation_ || state_ != wsConnected) return;
      if (tls_->PlainAvailable() > 0) {
        ScheduleDelivery();
        return;
      }
    }
  }
  if (tls_->state() == TlsChannel::State::kClosedByPeer) {
    InternalClose(0, Ending::kGraceful, ClosedEvent::kRaise);
  } else if (peer_eof_) {
    // A TCP end without close_notify may have cut the stream short.
    InternalClose(read_error_ ? read_error_ : wsock::kTlsTruncated, Ending::kAbortive, ClosedEvent::kRaise);
  } else {
    SetReadWatch(true);
  }
}

void TWSocket::Impl::ScheduleDelivery() {
  if (delivery_posted_) return;
  delivery_posted_ = true;
  const unsigned gen = generation_;
  QMetaObject::invokeMethod(
      &post_context_,
      [this, gen] {
        if (gen == generation_ && state_ == wsConnected && tls_ && !TlsHandshaking()) DeliverPlain();
      },
      Qt::QueuedConnection);
}

// ---- public TLS calls ----

void TWSocket::StartTls(const std::string& server_name, std::shared_ptr<TlsSessionCache> sessions) {
  Impl& d = *impl_;
  if (d.state_ != wsConnected || d.fd_ < 0) throw ESocketException("StartTls: socket not connected");
  if (d.tls_) throw ESocketException("StartTls: TLS already started");
  d.tls_ = std::make_shared<TlsChannel>(server_name, std::move(sessions));
  d.tls_done_due_ = true;
  d.tls_error_text_.clear();
  d.tls_->Advance();  // the ClientHello
  d.SetWriteWatch(true);  // sends it, or reports a failed send
  d.SetReadWatch(true);
}

bool TWSocket::TlsEstablished() const {
  return impl_->tls_ && impl_->tls_->state() == TlsChannel::State::kEstablished;
}

const TlsCertificate* TWSocket::PeerCertificate() const {
  if (!impl_->tls_ || impl_->TlsHandshaking() || impl_->tls_->state() == TlsChannel::State::kFailed) return nullptr;
  return &impl_->tls_->Certificate();
}

bool TWSocket::TlsHandshaking() const { return impl_->TlsHandshaking(); }

bool TWSocket::TlsSessionReused() const { return impl_->tls_ && impl_->tls_->SessionReused(); }

std::string TWSocket::TlsErrorText() const { return impl_->tls_error_text_; }
