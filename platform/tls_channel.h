#pragma once
// The client side of one TLS connection as a pure transform: ciphertext from
// the peer goes in, plaintext comes out, and the other way round. It owns no
// descriptor and never blocks, so the socket that carries it keeps its own
// events, send queue and close rules (OpenSSL with a pair of memory BIOs).
//
// Policy: TLS 1.2 or newer; the system's trust store (SSL_CERT_FILE and
// SSL_CERT_DIR are honoured); the server's name or address checked against the
// certificate. A certificate that fails those checks does NOT fail the
// handshake: the handshake completes, nothing of ours has been sent, and the
// owner reads Certificate().problem and decides (a person may trust it). The
// checks go on past a fault, so Certificate().faults holds every one found.
#include <memory>
#include <string>

#include "platform/tls_certificate.h"

class TlsSessionCache;

class TlsChannel {
 public:
  enum class State {
    kHandshaking,
    kEstablished,
    kClosedByPeer,  // close_notify received: an orderly end
    kFailed,        // ErrorText() says why
  };

  // `server_name` is what the certificate must name (a DNS name or an IP
  // address); `sessions`, shared by the connections of one FTP session, gives
  // this connection a session to resume and takes the tickets it receives
  // (null: a cache of its own).
  TlsChannel(const std::string& server_name, std::shared_ptr<TlsSessionCache> sessions);
  ~TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // Ciphertext received from the peer; then Advance() works on it.
  void FeedCipher(const char* data, size_t length);
  // Drives the handshake or decrypts what was fed. Returns the state after.
  State Advance();
  State state() const { return state_; }

  // Encrypts plaintext for the peer (only once established).
  void WritePlain(const char* data, size_t length);
  // Queues our close_notify.
  void CloseNotify();
  // Ciphertext waiting to go to the peer; the caller sends it in order.
  std::string TakeCipher();

  // Decrypted bytes waiting for the reader.
  size_t PlainAvailable() const { return plain_.size() - plain_offset_; }
  size_t ReadPlain(char* buffer, size_t length);
  void DiscardPlain();

  // Valid once established.
  const TlsCertificate& Certificate() const { return certificate_; }
  bool SessionReused() const;
  const std::string& ErrorText() const { return error_text_; }

 private:
  void Fail(const std::string& what);
  void Established();
  void DecryptWaiting();

  struct Ssl;
  std::unique_ptr<Ssl> ssl_;
  std::shared_ptr<TlsSessionCache> sessions_;
  State state_ = State::kHandshaking;
  std::string plain_;
  size_t plain_offset_ = 0;
  TlsCertificate certificate_;
  std::string error_text_;
};

// What one FTP session's connections share: the TLS settings and trust store
// (read when the cache is made) and the sessions they may resume. A TLS 1.3 ticket is
// meant for one use, so each is handed out once; every connection adds the
// tickets it receives, so a long session never runs dry. A TLS 1.2 session
// may be resumed again and again.
class TlsSessionCache {
 public:
  TlsSessionCache();
  ~TlsSessionCache();
  TlsSessionCache(const TlsSessionCache&) = delete;
  TlsSessionCache& operator=(const TlsSessionCache&) = delete;

  // Forgets every session (a new control connection starts afresh).
  void Clear();
  size_t Count() const;

  struct Store;  // the sessions, kept as OpenSSL session objects
  std::unique_ptr<Store> store_;
};
