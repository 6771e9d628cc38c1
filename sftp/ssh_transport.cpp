// The SSH session's bytes travel through the program's own socket (address
// list, connect time-out, SOCKS 5, keep-alive and error numbers as for FTP):
// libssh2 sends and receives through callbacks, and the socket's events
// drive the running request on.
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>

#include "platform/watchdog.h"
#include "platform/wsocket.h"
#include "platform/wsocket_errors.h"
#include "sftp/sftp_client.h"

namespace {

constexpr int kKeepAliveProbes = 4;

bool IsConnectionError(int rc) {
  switch (rc) {
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace

SftpStart SftpClient::Open() {
  using namespace sftp_error;
  if (session_ && request_ == SftpRequest::kNone) return {kAlreadyConnected, OwnErrorText(kAlreadyConnected)};
  // The request waits for the name lookup's or the socket's event, which
  // sets the next step.
  SftpStart start = Begin(SftpRequest::kOpen, [] { return Step::Wait(); }, false);
  if (start.started()) {
    LookUpServer();
    Drive();
  }
  return start;
}

void SftpClient::ReachStage(SftpOpenStage stage) {
  if (OnOpenStage) OnOpenStage(stage);
}

// The name is looked up in the background, so a slow or missing name keeps
// nobody waiting in a frozen window, and a missing one ends the request with
// the socket layer's number. Through SOCKS 5 the relay looks it up.
void SftpClient::LookUpServer() {
  socket_error_ = 0;
  peer_closed_ = false;
  socket_connected_ = false;
  login_ = Login{};
  if (!settings.socks_server.empty()) {
    ConnectSocket({settings.host});
    return;
  }
  ReachStage(SftpOpenStage::kNameLookup);
  socket_->OnDnsLookupDone = [this](TWSocket*, uint16_t error) { OnServerLookedUp(error); };
  try {
    socket_->DnsLookup(settings.host);
  } catch (const ESocketException& failure) {
    FailToConnect(failure.what());
  }
}

void SftpClient::OnServerLookedUp(uint16_t error) {
  if (request_ != SftpRequest::kOpen || !step_) return;
  if (error) {
    step_ = [error] { return Step::Failed(error, wsock::NumberedErrorText(error)); };
  } else {
    ConnectSocket(socket_->DnsResultList());
  }
  Drive();
}

void SftpClient::FailToConnect(const std::string& reason) {
  step_ = [reason] {
    return Step::Failed(sftp_error::kBadArgument, sftp_error::OwnErrorText(sftp_error::kBadArgument, reason));
  };
}

void SftpClient::ConnectSocket(const std::vector<std::string>& addresses) {
  ReachStage(SftpOpenStage::kConnecting);
  socket_->SetAddrList(addresses);
  socket_->SetPort(std::to_string(settings.port));
  socket_->SetProto("tcp");
  socket_->ConnectTimeout = settings.connect_timeout_ms;
  socket_->KeepAlive = settings.keepalive_seconds > 0
                           ? KeepAliveSetting::Every(settings.keepalive_seconds, kKeepAliveProbes)
                           : KeepAliveSetting{};
  socket_->SetSocksServer(settings.socks_server);
  if (!settings.socks_server.empty()) {
    socket_->SetSocksPort(settings.socks_port);
    socket_->SetSocksLevel("5");
    socket_->SocksAuthentication = settings.socks_user.empty() ? socksNoAuthentication : socksAuthenticateUsercode;
    socket_->SocksUsercode = settings.socks_user;
    socket_->SocksPassword = settings.socks_password;
  }
  // An event of the previous connection may still be on its way after that
  // connection was dropped; it must not reach this one.
  const uint64_t connection = ++connections_;
  socket_->OnSessionConnected = [this, connection](TWSocket*, uint16_t error) {
    if (connection == connections_) OnSocketConnected(error);
  };
  socket_->OnSessionClosed = [this, connection](TWSocket*, uint16_t error) {
    if (connection == connections_) OnSocketClosed(error);
  };
  socket_->OnDataAvailable = [this, connection](TWSocket*, uint16_t) {
    if (connection == connections_) OnSocketActivity();
  };
  socket_->OnDataSent = [this, connection](TWSocket*, uint16_t) {
    if (connection == connections_) OnSocketActivity();
  };
  try {
    socket_->Connect();
  } catch (const ESocketException& failure) {
    FailToConnect(failure.what());
  }
}

void SftpClient::OnSocketConnected(uint16_t error) {
  if (request_ != SftpRequest::kOpen || !step_) return;
  if (error) {
    ++connections_;  // the socket closes itself; the request ends here
    step_ = [error] { return Step::Failed(error, wsock::NumberedErrorText(error)); };
  } else if (!StartSshSession()) {
    step_ = [] { return Step::Failed(LIBSSH2_ERROR_ALLOC, sftp_error::LibraryErrorText(LIBSSH2_ERROR_ALLOC, "")); };
  } else {
    step_ = [this] { return Handshake(); };
  }
  NoteMovement();
  Drive();
}

void SftpClient::OnSocketClosed(uint16_t error) {
  peer_closed_ = true;
  if (error) socket_error_ = error;
  if (step_) {
    Drive();
  } else if (session_) {
    TearDown();  // the next request learns that the connection is gone
  }
}

void SftpClient::OnSocketActivity() {
  if (step_)
    Drive();
  else
    PumpWhileIdle();
}

// Without Nagle's wait: the requests of an upload list, and the tail of a
// write a small channel window cut off, go out at once instead of behind the
// acknowledgement of what went before (against dropbear's 24 KiB window, that
// wait made the big file twice as slow).
bool SftpClient::StartSshSession() {
  socket_->SetNoDelay();
  session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
  if (!session_) return false;
  socket_connected_ = true;
  libssh2_session_set_blocking(session_, 0);
  libssh2_session_callback_set(session_, LIBSSH2_CALLBACK_SEND, reinterpret_cast<void*>(&SendThunk));
  libssh2_session_callback_set(session_, LIBSSH2_CALLBACK_RECV, reinterpret_cast<void*>(&ReceiveThunk));
  PreferKnownHostKeyTypes();
  return true;
}

// libssh2 talks to the agent's local socket through the same callbacks, so
// a descriptor other than the connection's gets the plain system call.
ssize_t SftpClient::SendThunk(int socket, const void* buffer, size_t length, int flags, void** abstract) {
  auto* client = static_cast<SftpClient*>(*abstract);
  if (socket != client->socket_->HSocket()) {
    const ssize_t sent = ::send(socket, buffer, length, flags | MSG_NOSIGNAL);
    return sent < 0 ? -errno : sent;
  }
  return client->SendForSsh(buffer, length);
}

ssize_t SftpClient::ReceiveThunk(int socket, void* buffer, size_t length, int flags, void** abstract) {
  auto* client = static_cast<SftpClient*>(*abstract);
  if (socket != client->socket_->HSocket()) {
    const ssize_t received = ::recv(socket, buffer, length, flags);
    return received < 0 ? -errno : received;
  }
  return client->ReceiveForSsh(buffer, length);
}

// The socket queues whatever it is given; the SSH channel's window bounds
// what is in flight, so the queue stays small.
ssize_t SftpClient::SendForSsh(const void* data, size_t length) {
  if (!socket_connected_ || socket_->State() != wsConnected) return -EPIPE;
  const int sent = socket_->Send(data, static_cast<int>(std::min<size_t>(length, INT_MAX)));
  if (sent < 0) return -EPIPE;
  NoteMovement();
  return sent;
}

ssize_t SftpClient::ReceiveForSsh(void* buffer, size_t length) {
  if (!socket_connected_) return -ECONNRESET;
  if (socket_->State() != wsConnected) return 0;
  const int received = socket_->Receive(buffer, static_cast<int>(std::min<size_t>(length, INT_MAX)));
  if (received > 0) {
    NoteMovement();
    return received;
  }
  if (received == 0) return 0;
  const int error = socket_->LastError();
  if (error == wsock::kWSAEWOULDBLOCK) return -EAGAIN;
  socket_error_ = error;
  return -ECONNRESET;
}

void SftpClient::NoteMovement() {
  if (step_ && settings.idle_timeout_ms > 0) idle_watchdog_->Arm(settings.idle_timeout_ms);
}

// Between requests the server may still send (a disconnect, a keep-alive
// reply); reading nothing from the SFTP channel lets libssh2 take it in.
void SftpClient::PumpWhileIdle() {
  if (!sftp_) return;
  char nothing = 0;
  const ssize_t rc = libssh2_channel_read_ex(libssh2_sftp_get_channel(sftp_), 0, &nothing, 0);
  if (rc < 0 && rc != LIBSSH2_ERROR_EAGAIN) TearDown();
}

void SftpClient::ScheduleKeepAlive() {
  if (!session_ || settings.keepalive_seconds <= 0) return;
  int seconds_to_next = 0;
  if (libssh2_keepalive_send(session_, &seconds_to_next) != 0) return;
  keepalive_timer_->Arm(std::max(seconds_to_next, 1) * 1000);
}

SftpClient::Step SftpClient::TransportFailure(int rc) {
  using namespace sftp_error;
  Step failure;
  if (socket_error_) {
    failure = Step::Failed(socket_error_, wsock::NumberedErrorText(socket_error_));
  } else if (peer_closed_ || IsConnectionError(rc)) {
    failure = Step::Failed(kConnectionClosed, OwnErrorText(kConnectionClosed));
  } else {
    char* text = nullptr;
    if (session_) libssh2_session_last_error(session_, &text, nullptr, 0);
    failure = Step::Failed(rc, LibraryErrorText(rc, text));
  }
  TearDown();
  return failure;
}

SftpClient::Step SftpClient::Failure(int rc) {
  if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp_) {
    const int status = static_cast<int>(libssh2_sftp_last_error(sftp_));
    return Step::Failed(status, sftp_error::StatusText(status));
  }
  return TransportFailure(rc);
}
