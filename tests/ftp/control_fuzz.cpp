// Any bytes as the server's side of the control connection. The client talks
// to a real loopback socket; the input is written to it in pieces of random
// size (seeded by the input), with the client's events pumped in between,
// while the client keeps starting commands from OnRequestDone. Whatever
// arrives (NUL bytes, lines longer than the receive buffer, a close or reset
// in the middle of a line), the client must neither crash nor read out of
// bounds nor hang, and every request it accepted must complete exactly once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ftp/ftp_client.h"
#include "platform/event_pump.h"
#include "platform/tick_count.h"

namespace {

[[noreturn]] void Fail(const char* why) {
  fprintf(stderr, "control_fuzz: %s\n", why);
  __builtin_trap();
}

class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      Fail("no loopback listener");
    port_ = ntohs(a.sin_port);
  }
  uint16_t port() const { return port_; }
  // The client's connection, once its connect has come through; -1 if none
  // arrives within the wait.
  int Accept() {
    for (int i = 0; i < 2000; ++i) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) == 1) return ::accept(fd_, nullptr, nullptr);
      WaitForMessages(1);
    }
    return -1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// What the client is asked to do between replies, chosen by the input.
class Driver : public TFtpClient {
 public:
  explicit Driver(uint8_t flags) : flags_(flags) {
    SetHostName("127.0.0.1");
    SetUserName("u");
    SetPassWord("p");
    SetHostDirName("/d");
    SetHostFileName("f");
    SetLocalFileName("NOOP");
    if (flags & 1) SetOptions(TFtpOptions{});
    OnError = [this](TCustomFtpCli*, std::string&) { refused_ = true; };
    OnRequestDone = [this](TCustomFtpCli*, TFtpRequest, uint16_t) {
      if (++completed_ > started_) Fail("a request completed more than once");
      StartNext();
    };
  }

  void Start(void (TCustomFtpCli::*request)()) {
    refused_ = false;
    (this->*request)();
    if (!refused_) ++started_;
  }

  void StartNext() {
    static void (TCustomFtpCli::*const kCommands[])() = {
        &TCustomFtpCli::UserAsync, &TCustomFtpCli::PassAsync,  &TCustomFtpCli::PwdAsync,
        &TCustomFtpCli::CwdAsync,  &TCustomFtpCli::SizeAsync,  &TCustomFtpCli::QuoteAsync,
        &TCustomFtpCli::MkdAsync,  &TCustomFtpCli::QuitAsync,
    };
    const size_t n = sizeof kCommands / sizeof kCommands[0];
    if (State() != ftpReady || !FConnection.connected) return;
    Start(kCommands[(next_++ + (flags_ >> 4)) % n]);
  }

  int started_ = 0;
  int completed_ = 0;

 private:
  uint8_t flags_;
  bool refused_ = false;
  size_t next_ = 0;
};

void Pump(int rounds) {
  for (int i = 0; i < rounds; ++i) ProcessMessages();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Listener listener;
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  uint32_t seed = data[1] | 1u;
  data += 2;
  size -= 2;

  Driver client(flags);
  client.SetPort(std::to_string(listener.port()));
  client.Start(&TCustomFtpCli::OpenAsync);
  const int server = listener.Accept();
  if (server < 0) Fail("the client never connected");

  const size_t abort_at = (flags & 2) ? size / 2 : size + 1;
  size_t sent = 0;
  while (sent < size) {
    seed = seed * 1103515245u + 12345u;
    // Mostly small pieces, so that replies and the commands they answer
    // interleave; large ones now and then to fill the receive buffer at once.
    const size_t piece = std::min<size_t>(size - sent, 1 + (seed >> 16) % ((flags & 8) ? 4500 : 40));
    if (::send(server, data + sent, piece, MSG_NOSIGNAL) < 0) break;
    sent += piece;
    Pump(3);
    if (sent >= abort_at && client.State() != ftpReady) {
      client.AbortAsync();
      break;
    }
  }

  if (flags & 4) {  // a reset instead of an orderly close
    linger l{1, 0};
    ::setsockopt(server, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  ::close(server);
  const uint32_t deadline = GetTickCount() + 3000;
  while (client.Connected() && !TickIsPast(GetTickCount(), deadline)) WaitForMessages(5);
  if (client.Connected()) Fail("the client did not notice the close");

  client.AbortAsync();
  Pump(5);
  if (client.completed_ != client.started_) Fail("a request never completed");
  if (client.State() != ftpReady) Fail("not ready after abort");
  return 0;
}
