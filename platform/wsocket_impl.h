#pragma once
// The inside of TWSocket, shared by the files that implement it: wsocket.cpp
// (events, reading, writing, listening, closing), wsocket_connect.cpp (the
// way to a connection: addresses in turn, SOCKS) and wsocket_tls.cpp (TLS
// over the same queue and events). Nothing outside the socket layer
// includes this.
#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <string>
#include <vector>

#include "platform/name_lookup.h"
#include "platform/socks_handshake.h"
#include "platform/tls_channel.h"
#include "platform/watchdog.h"
#include "platform/wsocket.h"

namespace wsocket_detail {

// Decimal port or service name; false when it cannot be resolved.
bool ResolvePort(const std::string& text, const std::string& proto, uint16_t& port);

// The text of a failure the socket throws: what failed, why, and the number.
std::string ErrorText(const char* what, int error);

}  // namespace wsocket_detail

// Which notifications a descriptor is watched for.
enum class Watching { kNothing, kRead, kWrite, kReadAndWrite };

// How InternalClose ends a connection.
enum class Ending {
  kGraceful,  // queued bytes still go out (as the linger setting allows)
  kAbortive,  // queued bytes are dropped, an open connection is reset
};

// Whether InternalClose raises the connection's owed OnSessionClosed.
enum class ClosedEvent { kRaise, kSilent };

class TWSocket::Impl {
 public:
  // Decrypted bytes a TLS connection holds for a reader that has not come
  // yet; beyond that the socket stops reading until the reader catches up.
  static constexpr size_t kPlainBacklog = 1 << 20;

  explicit Impl(TWSocket* owner) : owner_(owner), attempt_timer_([this] { AttemptTimedOut(); }) {}

  // ---- events ----
  bool Raise(TSocketEvent TWSocket::*event, int error);

  // ---- notifiers ----
  void Watch(int fd, Watching watching);
  void SetReadWatch(bool on);
  void SetWriteWatch(bool on);
  void DropNotifiers();

  // ---- opening and closing ----
  uint16_t PrepareOpening(const char* operation, const std::string& port_text);
  int NewDescriptor(int family);
  void BeginConnection(int fd, TSocketState state);
  void ForgetSendState();
  void ApplyLinger();
  bool InternalClose(int error, Ending ending, ClosedEvent event);

  // ---- connect ----
  void ConnectDone(int error);
  void ConnectFailed(int error);
  void Connected();
  void HandleSocksResult(const SocksHandshake::Result& r);
  void SocksReadable();

  // ---- trying addresses in turn ----
  std::vector<std::string> ConnectCandidates() const;
  void BeginAttempt(std::unique_ptr<SocksHandshake> socks);
  bool TryNextCandidate();
  int AttemptLimit() const;
  void AttemptTimedOut();

  // ---- TLS ----
  bool TlsHandshaking() const { return tls_ && tls_->state() == TlsChannel::State::kHandshaking; }
  void TlsReadable();
  void TlsHandshakeProgress(int read_error);
  bool RaiseTlsDone(int error);
  void DeliverPlain();
  void ScheduleDelivery();
  void MoveTlsOutput();
  void QueueCloseNotify();
  void EndTls();

  // ---- reading and writing ----
  void OnReadable();
  void OnWritable();
  void ConnectionReadable();
  bool FlushQueue();
  void RaiseDataSentBurst();
  void SendFailed();
  bool HasOutput() const { return out_offset_ < out_.size(); }
  // Bytes in the send queue, ready for the kernel.
  size_t Queued() const { return out_.size() - out_offset_; }
  // Everything sent and not yet handed over, plaintext still to be encrypted too.
  size_t Pending() const { return Queued() + tls_plain_out_.size(); }
  void QueueOutgoing(const char* data, size_t length);

  TWSocket* owner_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QObject post_context_;  // queued calls die with it

  std::string addr_;
  std::vector<std::string> addr_list_;
  std::vector<std::string> candidates_;  // of the running Connect, numeric
  size_t next_candidate_ = 0;
  uint16_t candidate_port_ = 0;
  Watchdog attempt_timer_;
  std::vector<std::string> dns_results_;
  std::string port_;
  std::string proto_ = "tcp";
  std::string socks_server_;
  std::string socks_port_;
  std::string socks_level_ = "5";
  std::string dns_result_;

  TSocketState state_ = wsClosed;
  int last_error_ = 0;
  int fd_ = -1;
  unsigned generation_ = 0;
  std::unique_ptr<QSocketNotifier> read_notifier_;
  std::unique_ptr<QSocketNotifier> write_notifier_;

  std::string out_;          // user-space send queue
  size_t out_offset_ = 0;    // bytes of out_ already handed to the kernel
  bool data_sent_pending_ = false;
  bool shutdown_send_pending_ = false;
  bool closed_event_due_ = false;  // the current connection's OnSessionClosed is still owed
  int pending_error_ = 0;          // fatal error seen by Send/Receive, reported at close
  bool send_failed_ = false;
  // Inside OnDataSent of a burst: Send only queues, the burst hands it over.
  bool gathering_ = false;

  std::unique_ptr<SocksHandshake> socks_;
  NameLookup lookup_;

  // Shared with a background close that still reads the peer's last records.
  std::shared_ptr<TlsChannel> tls_;
  std::string tls_plain_out_;  // sent by the owner, not yet encrypted
  std::string tls_error_text_;
  bool tls_done_due_ = false;
  bool peer_eof_ = false;  // the peer ended TCP; decrypted bytes may still wait
  int read_error_ = 0;     // a receive failure, reported once the bytes before it were offered
  bool delivery_posted_ = false;
};
