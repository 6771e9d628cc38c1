#pragma once
// TWSocket: an asynchronous TCP socket driven by the thread's event loop.
// Non-blocking POSIX sockets watched by the event loop; no threads of our own.
// Every event is raised on the thread that created the socket.
//
// Contracts the FTP client builds on:
//  - Completions are never raised inside the call that started the work, with
//    two deliberate exceptions: DnsLookup of a dotted address raises
//    OnDnsLookupDone inside the call, and CancelDnsLookup raises it with 10004
//    inside the call.
//  - Close() of an open connection raises OnSessionClosed(0) inside the call;
//    OnSessionClosed is raised at most once per connection.
//  - When the peer closes, waiting bytes are offered through OnDataAvailable
//    first, then OnSessionClosed follows.
//  - OnDataAvailable is raised again and again while received bytes wait.
//  - OnDataSent is raised once the send queue has drained, never inside Send;
//    also once when a connection becomes writable with nothing queued (right
//    after Dup of an accepted connection, and after a connect).
//  - An event reaches the handler installed at the moment it fires; with none
//    installed it is dropped.
//  - Error numbers use the Winsock numbering (see wsocket_errors.h).
//
// Choices of this implementation (within the contract above):
//  - OnSessionClosed is owed by every connection that Connect, Dup or Listen
//    started, once. It is raised by Close (code 0, inside the call, also for a
//    connecting or listening socket), by the peer's close (0 orderly, 10054
//    reset), by a fatal send error (its code), and by the self-close after a
//    failed connect (the connect's error code; a handler of OnSessionConnected
//    that calls Close itself gets code 0 instead). State() is already
//    wsClosed while OnSessionClosed runs.
//  - After a close LingerOnOff and LingerTimeout return to wsLingerOn and 0,
//    before OnSessionClosed is raised (so its handler may prepare the next
//    connection). Addr, Port, Proto, the SOCKS settings, DnsResult, LastError
//    and the handlers stay.
//  - Linger: wsLingerOff (and wsLingerNoSet) close gracefully in the
//    background; bytes still in our own send queue are sent after Close has
//    returned, then the sending side is shut down and the descriptor closed.
//    wsLingerOn with 0 seconds (the default) is the abortive close of Winsock:
//    Close shuts the sending side down, then resets; queued bytes are
//    dropped. wsLingerOn with a timeout behaves as wsLingerOff (a close never
//    blocks the thread). A graceful close in the background goes on while
//    the peer acknowledges our bytes, however slowly; it resets the
//    connection only after LingerTimeout seconds (0: two minutes) in which
//    nothing moved.
//  - With no OnDataAvailable handler installed, received bytes are read and
//    discarded; with no OnSessionAvailable handler an incoming connection is
//    accepted and closed at once.
//  - Connect with a name in Addr (not a numeric address) resolves it
//    synchronously, except SOCKS 4A and 5, which pass the name to the SOCKS
//    server.
//  - Addresses of both families work: "192.0.2.7", "2001:db8::1" (no
//    brackets). Connect tries the addresses of SetAddrList (a name stands for
//    all of its addresses) one after the other until one connects; every
//    attempt but the last gets AddressAttemptTimeout, so an address that
//    swallows the connect does not hold up the next, and every attempt gets
//    at most ConnectTimeout. OnSessionConnected comes
//    once, with the first success or the last failure. Through a SOCKS server
//    only one address is tried: the first IPv4 one of the list (SOCKS 4
//    carries nothing else), or else the first. SOCKS failures report Winsock numbers where one fits (10061,
//    10051, 10065, 10060) and 20000-20014 otherwise (see wsocket_errors.h).
//  - Shutdown(1) with bytes still queued takes effect once they are sent.
//    Shutdown(0) or (2) ends reception; the session then closes (OnSessionClosed
//    with 0) from the event loop.
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "platform/keep_alive.h"
#include "platform/tls_certificate.h"

class TlsSessionCache;

enum TSocketState {
  wsInvalidState,
  wsOpened,
  wsBound,
  wsConnecting,
  wsSocksConnected,
  wsConnected,
  wsAccepting,
  wsListening,
  wsClosed,
};

enum TSocketLingerOnOff { wsLingerOff, wsLingerOn, wsLingerNoSet };

enum TSocksAuthentication { socksNoAuthentication, socksAuthenticateUsercode };

// A socket failure raised out of a call (bad address, listen refused, ...).
class ESocketException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "ESocketException"; }
};

using TSocket = int;  // a connection handle, as Accept returns it
constexpr TSocket INVALID_SOCKET = -1;

class TWSocket {
 public:
  using TSocketEvent = std::function<void(TWSocket* Sender, uint16_t Error)>;

  TWSocket();
  ~TWSocket();  // closes without raising events
  TWSocket(const TWSocket&) = delete;
  TWSocket& operator=(const TWSocket&) = delete;

  // Settings taken by the next Connect or Listen.
  // Numeric address or name; "0.0.0.0" (or "::") listens on all interfaces.
  // While and after Connect runs it is the address tried or connected to.
  const std::string& Addr() const;
  void SetAddr(const std::string& addr);  // the list of just this address
  // Addresses Connect tries in turn; Addr becomes the first.
  void SetAddrList(const std::vector<std::string>& addresses);
  // Milliseconds an attempt may take when another address is left to try;
  // 0 or less: the system's own connect time-out.
  int AddressAttemptTimeout = 4000;
  // Milliseconds any attempt may take, the last one too, before it fails
  // with 10060; 0 or less: the system's own connect time-out, which on Linux
  // is more than two minutes.
  int ConnectTimeout = 0;
  const std::string& Port() const;  // decimal port or service name ("ftp")
  void SetPort(const std::string& port);
  const std::string& Proto() const;  // "tcp"
  void SetProto(const std::string& proto);

  TSocketLingerOnOff LingerOnOff = wsLingerOn;
  int LingerTimeout = 0;  // seconds
  // Applies LingerOnOff and LingerTimeout to the open connection at once.
  void SetLingerOption();
  // Small writes leave at once, without waiting for the peer to acknowledge
  // what went before: commands written together then go out in one go even
  // when they fill more than one segment. For the open connection.
  void SetNoDelay();
  // Applied to every connection Connect or Dup opens; unlike the linger
  // setting it stays after a close.
  KeepAliveSetting KeepAlive;

  // SOCKS relaying for Connect. Server, port and level may change only while
  // the socket is closed ("Can't change socks server if not closed", ...);
  // server and port are trimmed of blanks.
  const std::string& SocksServer() const;
  void SetSocksServer(const std::string& server);
  const std::string& SocksPort() const;
  void SetSocksPort(const std::string& port);
  const std::string& SocksLevel() const;  // "4", "4A" or "5"
  void SetSocksLevel(const std::string& level);
  TSocksAuthentication SocksAuthentication = socksNoAuthentication;
  std::string SocksUsercode;
  std::string SocksPassword;

  TSocketState State() const;
  int LastError() const;
  TSocket HSocket() const;
  // The first address the last DnsLookup produced, and all of them.
  const std::string& DnsResult() const;
  const std::vector<std::string>& DnsResultList() const;

  // Resolves `host` in the background; OnDnsLookupDone follows. An empty host
  // raises ESocketException.
  void DnsLookup(const std::string& host);
  void CancelDnsLookup();

  // Starts a non-blocking connect to Addr:Port (through the SOCKS server when
  // one is set); OnSessionConnected follows with 0 or an error, and after an
  // error the socket closes itself once the event has returned. Preparation
  // errors raise ESocketException.
  void Connect();
  // Binds Addr:Port and listens with a backlog of 5; OnSessionAvailable
  // follows for each incoming connection. With a SOCKS server set it raises
  // "Listening is not supported thru socks server".
  void Listen();
  // The incoming connection's handle, or INVALID_SOCKET.
  TSocket Accept();
  // The address an accepted handle comes from; false when it cannot be told.
  static bool PeerOf(TSocket handle, sockaddr_in& address);
  static bool PeerOf(TSocket handle, sockaddr_storage& address);  // either family
  // Closes an accepted handle that is not taken over by Dup after all.
  static void Release(TSocket handle);
  // Attaches an accepted connection to this object: the linger setting is
  // applied, notifications are on, State() is wsConnected.
  void Dup(TSocket handle);

  // Queues the bytes and returns at once; returns the count queued, or -1
  // when the socket is not connected.
  int Send(const void* data, int length);
  // Bytes sent that the peer has not acknowledged yet: our own queue and the
  // kernel's (sent or not). 0 when it cannot be told.
  int64_t UndeliveredBytes() const;
  int SendStr(const std::string& text);
  // Bytes read (at most `length`), 0 when the peer has closed or `length` is
  // 0, -1 when nothing could be read (LastError() says why; 10035: nothing
  // waiting now).
  int Receive(void* buffer, int length);

  // how: 0 receiving, 1 sending, 2 both. The connection object stays.
  void Shutdown(int how);
  // Graceful close: queued bytes still go out (as the linger setting allows).
  // Raises OnSessionClosed(0) inside the call when the connection was open and
  // its closed event has not been delivered yet. Afterwards the settings
  // return to their defaults. Closing a closed socket does nothing.
  void Close();
  // Drops the connection at once, without events.
  void Abort();
  // Drops the connection at once and raises the owed OnSessionClosed(error):
  // the owner judged the connection unusable.
  void CloseWithError(int error);

  // Local and remote address of the connection (network byte order).
  // Return 0, or a Winsock error number.
  int GetSockName(sockaddr_in& address, int& length);
  int GetPeerName(sockaddr_in& address, int& length);
  // Either family.
  int GetSockName(sockaddr_storage& address);
  int GetPeerName(sockaddr_storage& address);
  std::string GetPeerAddr();
  // getsockopt on the connection; 0 or -1 with LastError() set.
  int GetSockOpt(int level, int option, void* value, int* length);

  // ---- TLS, as the client ----
  // Starts TLS on the open connection: after a connect (at once in
  // OnSessionConnected for a connection that speaks TLS from its first
  // byte), after Dup, or after a plain-text exchange. `server_name` is what
  // the certificate must name; `sessions` (may be null) is shared by the
  // connections that should resume one another's session. OnTlsDone follows
  // from the event loop with 0 once the handshake is complete, or with an
  // error (kTlsHandshakeFailed, a reset, ...; TlsErrorText() says more), after
  // which the owner closes the socket. Until OnTlsDone(0), OnDataSent is held
  // back and sent bytes wait. From then on Send, Receive, OnDataAvailable and
  // OnDataSent carry plaintext; a graceful Close sends close_notify first; a
  // peer that ends the TCP connection without close_notify closes the
  // session with kTlsTruncated. A certificate that fails the system's checks
  // still completes the handshake: PeerCertificate() tells, nothing has been
  // sent, and the owner decides.
  void StartTls(const std::string& server_name, std::shared_ptr<TlsSessionCache> sessions);
  bool TlsEstablished() const;
  bool TlsHandshaking() const;
  // Null before the handshake is complete.
  const TlsCertificate* PeerCertificate() const;
  bool TlsSessionReused() const;
  std::string TlsErrorText() const;

  // The socket layer's own message pump: dispatches every waiting event of
  // this thread and returns.
  static void ProcessMessages();

  TSocketEvent OnDnsLookupDone;
  TSocketEvent OnSessionConnected;
  TSocketEvent OnSessionClosed;
  TSocketEvent OnDataAvailable;
  TSocketEvent OnDataSent;
  TSocketEvent OnSessionAvailable;
  TSocketEvent OnTlsDone;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Short English text for a Winsock error number ("Connection refused" for
// 10061, "Host not found" for 11001, "Interrupted system call" for 10004).
std::string WSocketErrorDesc(int error);
