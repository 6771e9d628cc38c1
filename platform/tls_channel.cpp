#include "platform/tls_channel.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <deque>

#include "platform/byte_queue.h"

namespace {

constexpr size_t kReadChunk = 16 * 1024;
// Tickets kept per FTP session: enough for the connections that overlap,
// few enough that stale ones do not pile up.
constexpr size_t kMaxSessions = 16;

int SessionCacheIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int OnNewSession(SSL* ssl, SSL_SESSION* session);

// Where a connection's verification puts what it finds.
int FaultListIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// OpenSSL stops checking at the first fault unless told to go on. Going on
// lets a person see every reason at once (a self-signed certificate for
// another name is both); whether to trust it is decided after the handshake
// anyway.
int RecordFault(int ok, X509_STORE_CTX* store) {
  if (ok) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* faults = ssl ? static_cast<std::vector<TlsCertificateFault>*>(SSL_get_ex_data(ssl, FaultListIndex()))
                     : nullptr;
  if (!faults) return 1;
  const int code = X509_STORE_CTX_get_error(store);
  const int depth = X509_STORE_CTX_get_error_depth(store);
  const bool known = std::any_of(faults->begin(), faults->end(), [&](const TlsCertificateFault& fault) {
    return fault.code == code && fault.depth == depth;
  });
  if (!known) faults->push_back({code, depth, X509_verify_cert_error_string(code)});
  return 1;
}

// A context per FTP session: the trust store is read when the session
// starts, so a changed store (or SSL_CERT_FILE) counts from the next one.
SSL_CTX* NewClientContext() {
  SSL_CTX* c = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_default_verify_paths(c);
  // The chain and the name are checked during the handshake, but the
  // verdict is read afterwards: a person may still trust the certificate.
  SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(c, OnNewSession);
  return c;
}

bool IsIpAddress(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::string NameText(X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  const unsigned long flags = (XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB & ~XN_FLAG_SEP_MASK) | XN_FLAG_SEP_CPLUS_SPC;
  X509_NAME_print_ex(bio, name, 0, flags);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

std::string TimeText(const ASN1_TIME* time) {
  tm parts{};
  if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return {};
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

std::string Sha256Fingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string text = "SHA256:";
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

std::string AddressText(const ASN1_OCTET_STRING* address) {
  char text[INET6_ADDRSTRLEN] = {};
  const int length = ASN1_STRING_length(address);
  const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : 0;
  if (family == 0 || !inet_ntop(family, ASN1_STRING_get0_data(address), text, sizeof text)) return "?";
  return text;
}

std::string CommonName(X509* certificate) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (at < 0) return {};
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<size_t>(ASN1_STRING_length(value)));
}

// The names a host is checked against: the subject alternative names, or,
// in a certificate without any, the common name.
std::vector<std::string> NamesOf(X509* certificate) {
  std::vector<std::string> names;
  auto* alternatives =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; i < sk_GENERAL_NAME_num(alternatives); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives, i);
    if (name->type == GEN_DNS)
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                         static_cast<size_t>(ASN1_STRING_length(name->d.dNSName)));
    else if (name->type == GEN_IPADD)
      names.push_back(AddressText(name->d.iPAddress));
  }
  GENERAL_NAMES_free(alternatives);
  if (names.empty())
    if (std::string common = CommonName(certificate); !common.empty()) names.push_back(std::move(common));
  return names;
}

std::string JoinedTexts(const std::vector<TlsCertificateFault>& faults) {
  std::string joined;
  for (const TlsCertificateFault& fault : faults) joined += (joined.empty() ? "" : "; ") + fault.text;
  return joined;
}

TlsCertificateProblem ProblemOf(long verify_result) {
  switch (verify_result) {
    case X509_V_OK:
      return TlsCertificateProblem::kNone;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return TlsCertificateProblem::kExpired;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TlsCertificateProblem::kNameMismatch;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return TlsCertificateProblem::kUntrustedIssuer;
    default:
      return TlsCertificateProblem::kOther;
  }
}

// The most telling entry of OpenSSL's error queue, which is emptied.
std::string TakeOpenSslError() {
  std::string reason;
  while (unsigned long code = ERR_get_error()) {
    const char* text = ERR_reason_error_string(code);
    if (reason.empty() && text) reason = text;
  }
  return reason;
}

}  // namespace

// ---- the session cache ----

struct TlsSessionCache::Store {
  SSL_CTX* context = NewClientContext();
  std::deque<SSL_SESSION*> fresh;  // not handed out yet, newest last
  SSL_SESSION* last_handed = nullptr;

  ~Store() {
    Clear();
    SSL_CTX_free(context);
  }

  void Clear() {
    for (SSL_SESSION* s : fresh) SSL_SESSION_free(s);
    fresh.clear();
    if (last_handed) SSL_SESSION_free(last_handed);
    last_handed = nullptr;
  }

  void Add(SSL_SESSION* session) {
    fresh.push_back(session);
    if (fresh.size() > kMaxSessions) {
      SSL_SESSION_free(fresh.front());
      fresh.pop_front();
    }
  }

  // The session the next connection resumes (a copy the caller frees), or
  // null. OpenSSL marks a session it resumed as used up, so connections only
  // ever get copies and the originals stay usable. A TLS 1.3 ticket is handed
  // out once while fresh ones remain; when none is left (servers that issue
  // no tickets on data connections), the last one is offered again, which
  // such servers accept.
  SSL_SESSION* Take() {
    if (!fresh.empty()) {
      SSL_SESSION* session = fresh.back();
      if (SSL_SESSION_get_protocol_version(session) >= TLS1_3_VERSION) {
        fresh.pop_back();
        if (last_handed) SSL_SESSION_free(last_handed);
        last_handed = session;
      }
      return SSL_SESSION_dup(session);
    }
    return last_handed ? SSL_SESSION_dup(last_handed) : nullptr;
  }
};

namespace {

int OnNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* store = static_cast<TlsSessionCache::Store*>(SSL_get_ex_data(ssl, SessionCacheIndex()));
  if (!store || !SSL_SESSION_is_resumable(session)) return 0;
  store->Add(session);
  return 1;  // the reference is kept
}

}  // namespace

TlsSessionCache::TlsSessionCache() : store_(std::make_unique<Store>()) {}
TlsSessionCache::~TlsSessionCache() = default;
void TlsSessionCache::Clear() { store_->Clear(); }
size_t TlsSessionCache::Count() const { return store_->fresh.size(); }

// ---- the channel ----

struct TlsChannel::Ssl {
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // ciphertext from the peer; owned by ssl
  BIO* out = nullptr;  // ciphertext for the peer; owned by ssl
  ~Ssl() { SSL_free(ssl); }
};

TlsChannel::TlsChannel(const std::string& server_name, std::shared_ptr<TlsSessionCache> sessions)
    : ssl_(std::make_unique<Ssl>()), sessions_(std::move(sessions)) {
  ERR_clear_error();
  if (!sessions_) sessions_ = std::make_shared<TlsSessionCache>();
  ssl_->ssl = SSL_new(sessions_->store_->context);
  ssl_->in = BIO_new(BIO_s_mem());
  ssl_->out = BIO_new(BIO_s_mem());
  BIO_set_mem_eof_return(ssl_->in, -1);  // empty means "wait", not end of stream
  SSL_set_bio(ssl_->ssl, ssl_->in, ssl_->out);
  SSL_set_connect_state(ssl_->ssl);
  certificate_.checked_name = server_name;
  SSL_set_verify(ssl_->ssl, SSL_VERIFY_NONE, RecordFault);
  SSL_set_ex_data(ssl_->ssl, FaultListIndex(), &certificate_.faults);
  if (IsIpAddress(server_name)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_->ssl), server_name.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_->ssl, server_name.c_str());
    SSL_set1_host(ssl_->ssl, server_name.c_str());
  }
  SSL_set_ex_data(ssl_->ssl, SessionCacheIndex(), sessions_->store_.get());
  if (SSL_SESSION* session = sessions_->store_->Take()) {
    SSL_set_session(ssl_->ssl, session);
    SSL_SESSION_free(session);
  }
}

TlsChannel::~TlsChannel() = default;

void TlsChannel::FeedCipher(const char* data, size_t length) {
  if (length > 0) BIO_write(ssl_->in, data, static_cast<int>(length));
}

TlsChannel::State TlsChannel::Advance() {
  if (state_ == State::kHandshaking) {
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl_->ssl);
    if (r != 1) {
      const int error = SSL_get_error(ssl_->ssl, r);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) Fail("TLS handshake failed");
      return state_;
    }
    Established();
  }
  if (state_ == State::kEstablished) DecryptWaiting();
  return state_;
}

void TlsChannel::Established() {
  state_ = State::kEstablished;
  X509* peer = SSL_get1_peer_certificate(ssl_->ssl);
  if (!peer) {
    certificate_.problem = TlsCertificateProblem::kOther;
    certificate_.faults = {{kTlsNoCertificate, 0, "the server sent no certificate"}};
    certificate_.problem_text = JoinedTexts(certificate_.faults);
    return;
  }
  certificate_.subject = NameText(X509_get_subject_name(peer));
  certificate_.issuer = NameText(X509_get_issuer_name(peer));
  certificate_.not_before = TimeText(X509_get0_notBefore(peer));
  certificate_.not_after = TimeText(X509_get0_notAfter(peer));
  certificate_.fingerprint = Sha256Fingerprint(peer);
  certificate_.names = NamesOf(peer);
  // A resumed session is not verified again: only the verdict kept with the
  // session (its last fault) tells what the first connection found.
  const long verdict = SSL_get_verify_result(ssl_->ssl);
  if (certificate_.faults.empty() && verdict != X509_V_OK)
    certificate_.faults.push_back({static_cast<int>(verdict), 0, X509_verify_cert_error_string(verdict)});
  certificate_.problem = certificate_.faults.empty() ? TlsCertificateProblem::kNone
                                                     : ProblemOf(certificate_.faults.front().code);
  certificate_.problem_text = JoinedTexts(certificate_.faults);
  X509_free(peer);
}

void TlsChannel::DecryptWaiting() {
  char buffer[kReadChunk];
  for (;;) {
    size_t read = 0;
    ERR_clear_error();
    if (SSL_read_ex(ssl_->ssl, buffer, sizeof buffer, &read) == 1) {
      plain_.append(buffer, read);
      continue;
    }
    const int error = SSL_get_error(ssl_->ssl, 0);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return;
    if (error == SSL_ERROR_ZERO_RETURN) {
      state_ = State::kClosedByPeer;
      return;
    }
    Fail("TLS connection failed");
    return;
  }
}

void TlsChannel::Fail(const std::string& what) {
  const std::string reason = TakeOpenSslError();
  error_text_ = reason.empty() ? what : what + ": " + reason;
  state_ = State::kFailed;
}

void TlsChannel::WritePlain(const char* data, size_t length) {
  if (state_ != State::kEstablished) return;
  while (length > 0) {
    size_t written = 0;
    ERR_clear_error();
    if (SSL_write_ex(ssl_->ssl, data, length, &written) != 1) {
      Fail("TLS write failed");
      return;
    }
    data += written;
    length -= written;
  }
}

void TlsChannel::CloseNotify() {
  if (state_ != State::kEstablished && state_ != State::kClosedByPeer) return;
  ERR_clear_error();
  SSL_shutdown(ssl_->ssl);
}

std::string TlsChannel::TakeCipher() {
  std::string cipher;
  const size_t waiting = BIO_ctrl_pending(ssl_->out);
  if (waiting == 0) return cipher;
  cipher.resize(waiting);
  const int read = BIO_read(ssl_->out, cipher.data(), static_cast<int>(waiting));
  cipher.resize(read > 0 ? static_cast<size_t>(read) : 0);
  return cipher;
}

size_t TlsChannel::ReadPlain(char* buffer, size_t length) {
  const size_t count = std::min(length, PlainAvailable());
  plain_.copy(buffer, count, plain_offset_);
  plain_offset_ += count;
  DropTakenBytes(plain_, plain_offset_);
  return count;
}

void TlsChannel::DiscardPlain() {
  plain_.clear();
  plain_offset_ = 0;
}

bool TlsChannel::SessionReused() const { return SSL_session_reused(ssl_->ssl) == 1; }
