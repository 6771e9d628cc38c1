#pragma once
// The client side of a SOCKS 4, 4A or 5 CONNECT handshake as a small state
// machine, free of any socket: TWSocket sends what Begin()/Feed() return and
// reads exactly Wanted() bytes at a time, so no relayed byte that follows the
// server's reply is ever consumed by the handshake.
#include <cstddef>
#include <cstdint>
#include <string>

class SocksHandshake {
 public:
  enum class Status { kContinue, kDone, kFailed };
  struct Result {
    Status status = Status::kContinue;
    std::string send;  // bytes to send now (may be empty)
    int error = 0;     // Winsock/SOCKS number when kFailed
  };

  // level "4", "4A" or "5". For "4" the target must be a dotted address; for
  // "4A" and "5" a name is passed on to the server to resolve.
  SocksHandshake(std::string level, bool authenticate, std::string user, std::string password,
                 std::string target_host, uint16_t target_port);

  // The first bytes to send. Status kFailed when the settings cannot be
  // expressed (user name or password longer than 255 bytes, bad level, ...).
  Result Begin();
  // How many bytes the next Feed expects (always > 0 while kContinue).
  size_t Wanted() const { return wanted_ > buffer_.size() ? wanted_ - buffer_.size() : 0; }
  // Hands over received bytes (at most Wanted()).
  Result Feed(const char* data, size_t length);

 private:
  enum class Stage { kIdle, kSocks4Reply, kMethodReply, kAuthReply, kConnectHead, kConnectTail, kDone, kFailed };
  Result Fail(int error);
  Result Next(Stage stage, size_t wanted, std::string send = {});
  std::string Socks5ConnectRequest() const;

  std::string level_;
  bool authenticate_;
  std::string user_, password_, host_;
  uint16_t port_;
  Stage stage_ = Stage::kIdle;
  size_t wanted_ = 0;
  std::string buffer_;
  bool domain_pending_ = false;
};
