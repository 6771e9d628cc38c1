/*
 * Builds the client's SOCKS requests and parses the server's replies in pieces of known size.
 * Begin() picks the dialect and the first reply to expect; Feed() collects bytes in buffer_ until
 * wanted_ are there, then the switch on stage_ fails, finishes or moves on. SOCKS 4 ends after one
 * reply, while SOCKS 5 goes through method choice and an optional password exchange to a connect
 * reply read as head and tail. Feeding before Begin() or after the end is a failure.
 */
#include "platform/socks_handshake.h"

#include <arpa/inet.h>

#include <utility>

#include "platform/wsocket_errors.h"

namespace {
// inet_pton takes only the full four-part form, so "10.1" counts as a name. The result is in
// network byte order, ready to be appended as it lies in memory.
bool IsDotted(const std::string& host, in_addr* out) {
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  if (out) *out = a;
  return true;
}

// High byte first: port 1080 (0x0438) goes out as 04 38.
void PutPort(std::string& s, uint16_t port) {
  s.push_back(static_cast<char>(port >> 8));
  s.push_back(static_cast<char>(port & 0xff));
}
}  // namespace

SocksHandshake::SocksHandshake(std::string level, bool authenticate, std::string user, std::string password,
                               std::string target_host, uint16_t target_port)
    : level_(std::move(level)),
      authenticate_(authenticate),
      user_(std::move(user)),
      password_(std::move(password)),
      host_(std::move(target_host)),
      port_(target_port) {}

SocksHandshake::Result SocksHandshake::Fail(int error) {
  stage_ = Stage::kFailed;
  wanted_ = 0;
  Result r;
  r.status = Status::kFailed;
  r.error = error;
  return r;
}

// Clearing buffer_ lets each stage parse from b[0], but it ends the use of pointers into the old
// reply.
SocksHandshake::Result SocksHandshake::Next(Stage stage, size_t wanted, std::string send) {
  stage_ = stage;
  wanted_ = wanted;
  buffer_.clear();
  Result r;
  r.send = std::move(send);
  return r;
}

SocksHandshake::Result SocksHandshake::Begin() {
  if (level_ == "4" || level_ == "4A" || level_ == "4a") {
    // VN 4, CD 1 (connect), port, address, user id, NUL [, host name, NUL]
    std::string req;
    req.push_back(4);
    req.push_back(1);
    PutPort(req, port_);
    in_addr a{};
    bool dotted = IsDotted(host_, &a);
    // A plain SOCKS 4 request has no field for a name, so this fails before anything is sent.
    if (!dotted && level_ == "4") return Fail(wsock::kWSAHOST_NOT_FOUND);
    if (dotted) {
      req.append(reinterpret_cast<const char*>(&a.s_addr), 4);
    } else {
      // The explicit length is needed: the literal starts with a NUL and would otherwise append
      // nothing.
      req.append("\0\0\0\x01", 4);  // 0.0.0.1: SOCKS 4A, the server resolves
    }
    if (authenticate_) req += user_;
    // The NUL ends the user id and is due even when that is empty; password_ has no place in SOCKS
    // 4.
    req.push_back('\0');
    if (!dotted) {
      req += host_;
      req.push_back('\0');
    }
    return Next(Stage::kSocks4Reply, 8, std::move(req));
  }
  if (level_ == "5") {
    // SOCKS 5 puts each length in one byte, where 256 would wrap to 0.
    if (user_.size() > 255 || password_.size() > 255 || host_.size() > 255) return Fail(wsock::kWSAEINVAL);
    std::string greet;
    greet.push_back(5);
    if (authenticate_) {
      greet.append("\x02\x00\x02", 3);  // no authentication, user name/password
    } else {
      greet.append("\x01\x00", 2);
    }
    return Next(Stage::kMethodReply, 2, std::move(greet));
  }
  return Fail(wsock::kSocksVersionError);
}

// "ftp.example.com" with port 21 gives 05 01 00 03 0F, the 15 name bytes, then 00 15. An IPv6
// literal is not dotted, so it travels as a name too.
std::string SocksHandshake::Socks5ConnectRequest() const {
  std::string req("\x05\x01\x00", 3);
  in_addr a{};
  if (IsDotted(host_, &a)) {
    req.push_back(1);
    req.append(reinterpret_cast<const char*>(&a.s_addr), 4);
  } else {
    req.push_back(3);
    req.push_back(static_cast<char>(host_.size()));
    req += host_;
  }
  PutPort(req, port_);
  return req;
}

SocksHandshake::Result SocksHandshake::Feed(const char* data, size_t length) {
  if (stage_ == Stage::kDone || stage_ == Stage::kFailed || stage_ == Stage::kIdle) return Fail(wsock::kSocksProtocolError);
  buffer_.append(data, length);
  // A partial reply stays in buffer_, and Wanted() then reports just the remainder.
  if (buffer_.size() < wanted_) return Result{};
  const auto* b = reinterpret_cast<const unsigned char*>(buffer_.data());
  switch (stage_) {
    case Stage::kSocks4Reply: {
      // The reply's version byte is 0, not 4.
      if (b[0] != 0) return Fail(wsock::kSocksVersionError);
      switch (b[1]) {
        case 90: stage_ = Stage::kDone; wanted_ = 0; return Result{Status::kDone, {}, 0};
        case 91: return Fail(wsock::kSocksRejectedOrFailed);
        case 92: return Fail(wsock::kSocksNoIdentdRunning);
        case 93: return Fail(wsock::kSocksIdentdUserMismatch);
        default: return Fail(wsock::kSocksProtocolError);
      }
    }
    case Stage::kMethodReply: {
      if (b[0] != 5) return Fail(wsock::kSocksVersionError);
      if (b[1] == 0) return Next(Stage::kConnectHead, 4, Socks5ConnectRequest());
      // Method 2 counts only if it was offered; other answers, 0xFF (none acceptable) included,
      // fail below.
      if (b[1] == 2 && authenticate_) {
        std::string auth;
        // The password exchange has its own version number, 1 rather than 5.
        auth.push_back(1);
        auth.push_back(static_cast<char>(user_.size()));
        auth += user_;
        auth.push_back(static_cast<char>(password_.size()));
        auth += password_;
        return Next(Stage::kAuthReply, 2, std::move(auth));
      }
      return Fail(wsock::kSocksAuthMethodError);
    }
    case Stage::kAuthReply: {
      if (b[1] != 0) return Fail(wsock::kSocksAuthenticationFailed);
      return Next(Stage::kConnectHead, 4, Socks5ConnectRequest());
    }
    case Stage::kConnectHead: {
      if (b[0] != 5) return Fail(wsock::kSocksVersionError);
      switch (b[1]) {
        case 0: break;
        case 1: return Fail(wsock::kSocksGeneralFailure);
        case 2: return Fail(wsock::kSocksConnectionNotAllowed);
        case 3: return Fail(wsock::kWSAENETUNREACH);
        case 4: return Fail(wsock::kWSAEHOSTUNREACH);
        case 5: return Fail(wsock::kWSAECONNREFUSED);
        case 6: return Fail(wsock::kWSAETIMEDOUT);
        case 7: return Fail(wsock::kSocksUnknownCommand);
        case 8: return Fail(wsock::kSocksUnknownAddressType);
        default: return Fail(wsock::kSocksProtocolError);
      }
      // The bound address follows: IPv4 (4), IPv6 (16) or a name (length
      // byte first); then the port. The name's length is read first.
      if (b[3] == 1) return Next(Stage::kConnectTail, 4 + 2);
      if (b[3] == 4) return Next(Stage::kConnectTail, 16 + 2);
      if (b[3] == 3) {
        // Read the length byte alone, then the rest.
        stage_ = Stage::kConnectTail;
        buffer_.clear();
        wanted_ = 1;
        // A name passes through kConnectTail twice; this flag marks the first pass, whose single
        // byte is the length.
        domain_pending_ = true;
        return Result{};
      }
      return Fail(wsock::kSocksUnknownAddressType);
    }
    case Stage::kConnectTail: {
      if (domain_pending_) {
        domain_pending_ = false;
        // Length 9 makes 11 bytes wanted, name plus port; length 0 still leaves the port's 2.
        return Next(Stage::kConnectTail, static_cast<size_t>(b[0]) + 2);
      }
      // The bound address is read only to get it off the stream, so relayed data comes next.
      stage_ = Stage::kDone;
      wanted_ = 0;
      return Result{Status::kDone, {}, 0};
    }
    default:
      return Fail(wsock::kSocksProtocolError);
  }
}
