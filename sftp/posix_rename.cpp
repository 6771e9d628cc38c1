#include "sftp/posix_rename.h"

#include <libssh2.h>

#include <algorithm>

namespace {

constexpr unsigned char kInit = 1;
constexpr unsigned char kVersion = 2;
constexpr unsigned char kStatus = 101;
constexpr unsigned char kExtended = 200;
constexpr uint32_t kProtocolVersion = 3;
constexpr const char* kExtension = "posix-rename@openssh.com";
// Larger packets are not what this channel asks for.
constexpr uint32_t kLargestPacket = 256 * 1024;

void PutUint32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

void PutString(std::string& out, const std::string& text) {
  PutUint32(out, static_cast<uint32_t>(text.size()));
  out += text;
}

// The length in front, as every SFTP packet has it.
std::string Framed(const std::string& body) {
  std::string packet;
  PutUint32(packet, static_cast<uint32_t>(body.size()));
  return packet + body;
}

class Reader {
 public:
  explicit Reader(const std::string& bytes, size_t at = 0) : bytes_(bytes), at_(at) {}
  bool Uint32(uint32_t& value) {
    if (bytes_.size() - at_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes_[at_++]);
    return true;
  }
  bool String(std::string& text) {
    uint32_t length = 0;
    if (!Uint32(length) || bytes_.size() - at_ < length) return false;
    text = bytes_.substr(at_, length);
    at_ += length;
    return true;
  }
  bool AtEnd() const { return at_ >= bytes_.size(); }

 private:
  const std::string& bytes_;
  size_t at_;
};

}  // namespace

PosixRenameChannel::~PosixRenameChannel() {
  if (channel_) libssh2_channel_free(channel_);
}

PosixRenameChannel::Result PosixRenameChannel::Rename(const std::string& from, const std::string& to) {
  for (;;) {
    const State before = state_;
    const Result result = Advance(from, to);
    if (result != Result::kPending || state_ == before) return result;
  }
}

PosixRenameChannel::Result PosixRenameChannel::Advance(const std::string& from, const std::string& to) {
  const auto failed = [this](int rc) {
    if (rc == LIBSSH2_ERROR_EAGAIN) return Result::kPending;
    error_ = rc;
    return Result::kFailed;
  };
  switch (state_) {
    case State::kOpening: {
      channel_ = libssh2_channel_open_session(session_);
      if (channel_) {
        state_ = State::kStarting;
        return Result::kPending;
      }
      const int rc = libssh2_session_last_errno(session_);
      if (rc == LIBSSH2_ERROR_CHANNEL_FAILURE) state_ = State::kNotOffered;
      return rc == LIBSSH2_ERROR_CHANNEL_FAILURE ? Result::kNotOffered : failed(rc);
    }
    case State::kStarting: {
      const int rc = libssh2_channel_subsystem(channel_, "sftp");
      if (rc == LIBSSH2_ERROR_CHANNEL_REQUEST_DENIED) {
        state_ = State::kNotOffered;
        return Result::kNotOffered;
      }
      if (rc) return failed(rc);
      std::string body(1, static_cast<char>(kInit));
      PutUint32(body, kProtocolVersion);
      outgoing_ = Framed(body);
      sent_ = 0;
      state_ = State::kGreeting;
      return Result::kPending;
    }
    case State::kGreeting:
      if (const int rc = Flush()) return failed(rc);
      state_ = State::kReadingVersion;
      return Result::kPending;
    case State::kReadingVersion:
      if (const int rc = ReadPacket()) return failed(rc);
      state_ = VersionOffersRename() ? State::kReady : State::kNotOffered;
      packet_.clear();
      return state_ == State::kReady ? Result::kPending : Result::kNotOffered;
    case State::kReady: {
      std::string body(1, static_cast<char>(kExtended));
      PutUint32(body, next_id_++);
      PutString(body, kExtension);
      PutString(body, from);
      PutString(body, to);
      outgoing_ = Framed(body);
      sent_ = 0;
      state_ = State::kRenaming;
      return Result::kPending;
    }
    case State::kRenaming:
      if (const int rc = Flush()) return failed(rc);
      state_ = State::kReadingStatus;
      return Result::kPending;
    case State::kReadingStatus:
      if (const int rc = ReadPacket()) return failed(rc);
      state_ = State::kReady;
      if (!ReadStatus()) return failed(LIBSSH2_ERROR_SFTP_PROTOCOL);
      return Result::kDone;
    case State::kNotOffered:
      return Result::kNotOffered;
  }
  return Result::kNotOffered;
}

int PosixRenameChannel::Flush() {
  while (sent_ < outgoing_.size()) {
    const ssize_t rc = libssh2_channel_write(channel_, outgoing_.data() + sent_, outgoing_.size() - sent_);
    if (rc < 0) return static_cast<int>(rc);
    sent_ += static_cast<size_t>(rc);
  }
  return 0;
}

// `packet_` collects the length and then the body; it is cleared by the
// caller's next request, not here, so a packet arriving in parts is kept.
int PosixRenameChannel::ReadPacket() {
  for (;;) {
    size_t wanted = 4;
    if (packet_.size() >= 4) {
      uint32_t length = 0;
      Reader(packet_).Uint32(length);
      if (length == 0 || length > kLargestPacket) return LIBSSH2_ERROR_SFTP_PROTOCOL;
      wanted = 4 + length;
    }
    if (packet_.size() == wanted && wanted > 4) return 0;
    char buffer[4096];
    const size_t room = std::min(sizeof buffer, wanted - packet_.size());
    const ssize_t rc = libssh2_channel_read(channel_, buffer, room);
    if (rc < 0) return static_cast<int>(rc);
    if (rc == 0) return libssh2_channel_eof(channel_) ? LIBSSH2_ERROR_CHANNEL_CLOSED : LIBSSH2_ERROR_EAGAIN;
    packet_.append(buffer, static_cast<size_t>(rc));
  }
}

bool PosixRenameChannel::VersionOffersRename() const {
  if (packet_.size() < 5 || static_cast<unsigned char>(packet_[4]) != kVersion) return false;
  Reader reader(packet_, 5);
  uint32_t version = 0;
  if (!reader.Uint32(version)) return false;
  std::string name, data;
  while (!reader.AtEnd() && reader.String(name) && reader.String(data))
    if (name == kExtension) return true;
  return false;
}

bool PosixRenameChannel::ReadStatus() {
  const std::string packet = std::move(packet_);
  packet_.clear();
  if (packet.size() < 5 || static_cast<unsigned char>(packet[4]) != kStatus) return false;
  Reader reader(packet, 5);
  uint32_t id = 0, status = 0;
  if (!reader.Uint32(id) || !reader.Uint32(status) || id != next_id_ - 1) return false;
  status_ = static_cast<int>(status);
  return true;
}
