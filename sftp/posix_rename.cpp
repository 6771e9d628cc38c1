#include "sftp/posix_rename.h"

#include <libssh2.h>

#include <algorithm>

#include "sftp/sftp_packet.h"

namespace {

constexpr unsigned char kInit = 1;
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
    if (const std::optional<uint32_t> length = AnnouncedLength(packet_)) {
      if (*length == 0 || *length > kLargestPacket) return LIBSSH2_ERROR_SFTP_PROTOCOL;
      wanted = 4 + *length;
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

bool PosixRenameChannel::VersionOffersRename() const { return VersionOffersExtension(packet_, kExtension); }

bool PosixRenameChannel::ReadStatus() {
  const std::string packet = std::move(packet_);
  packet_.clear();
  const std::optional<uint32_t> status = StatusAnswering(packet, next_id_ - 1);
  if (!status) return false;
  status_ = static_cast<int>(*status);
  return true;
}
