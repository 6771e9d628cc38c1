/*
 * Carries one rename over libssh2's own SFTP channel as a hand-made packet, never waiting for the
 * network. Rename drives a small state machine: Queue builds the request, Flush writes it, and
 * ReadPacket and TakeStatus gather answers until one bears the request's id. Progress lives in the
 * members, so a call that returns kPending is resumed by calling again. Once the server reports
 * the operation as unsupported, the object stays in kNotOffered and sends nothing more.
 */
#include "sftp/posix_rename.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>

#include "sftp/sftp_errors.h"
#include "sftp/sftp_wire.h"

PosixRename::PosixRename(LIBSSH2_SFTP* sftp) : channel_(libssh2_sftp_get_channel(sftp)) {}

PosixRename::Result PosixRename::Rename(const std::string& from, const std::string& to) {
  // A step that is pending but changed state_ can go on at once; pending with state_ unchanged
  // means EAGAIN. A first call can thus pass from kReady through kSending to kReading without
  // returning.
  for (;;) {
    const State before = state_;
    const Result result = Advance(from, to);
    if (result != Result::kPending || state_ == before) return result;
  }
}

PosixRename::Result PosixRename::Advance(const std::string& from, const std::string& to) {
  switch (state_) {
    case State::kReady:
      return Queue(from, to);
    case State::kSending:
      return Send();
    case State::kReading:
      return ReadStatus();
    case State::kNotOffered:
      return Result::kNotOffered;
  }
  return Result::kNotOffered;
}

PosixRename::Result PosixRename::Queue(const std::string& from, const std::string& to) {
  // The names are used only here; repeated calls while sending or reading work from outgoing_. The
  // first id sent is 0xF0000001.
  outgoing_ = sftp_wire::PosixRenameRequest(++next_id_, from, to);
  sent_ = 0;
  packet_.clear();
  state_ = State::kSending;
  return Result::kPending;
}

PosixRename::Result PosixRename::Send() {
  if (const int rc = Flush()) return Failed(rc);
  state_ = State::kReading;
  return Result::kPending;
}

PosixRename::Result PosixRename::ReadStatus() {
  // Answers to something else come first; the next may already be here.
  for (bool ours = false; !ours;) {
    if (const int rc = ReadPacket()) return Failed(rc);
    ours = TakeStatus();
    if (error_) return Failed(error_);
  }
  if (status_ == sftp_error::kOperationUnsupported) {
    state_ = State::kNotOffered;
    return Result::kNotOffered;
  }
  state_ = State::kReady;
  return Result::kDone;
}

PosixRename::Result PosixRename::Failed(int rc) {
  // state_ stays as it is, so the next call resumes the same write or read.
  if (rc == LIBSSH2_ERROR_EAGAIN) return Result::kPending;
  error_ = rc;
  state_ = State::kReady;
  return Result::kFailed;
}

int PosixRename::Flush() {
  while (sent_ < outgoing_.size()) {
    const ssize_t rc = libssh2_channel_write(channel_, outgoing_.data() + sent_, outgoing_.size() - sent_);
    if (rc < 0) return static_cast<int>(rc);
    sent_ += static_cast<size_t>(rc);
  }
  return 0;
}

// `packet_` collects the length and then the body, and never more: the
// bytes after it are the next packet's, for whoever reads next.
int PosixRename::ReadPacket() {
  for (;;) {
    size_t wanted = 4;
    if (const std::optional<uint32_t> length = sftp_wire::AnnouncedLength(packet_.data(), packet_.size())) {
      // A zero length would leave wanted at 4 and the packet never complete, so it is refused
      // along with oversized ones. A length of 24 makes wanted 28.
      if (*length == 0 || *length > sftp_wire::kLargestPacket) return LIBSSH2_ERROR_SFTP_PROTOCOL;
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

bool PosixRename::TakeStatus() {
  // Emptying packet_ before judging it lets ReadPacket start on a fresh length if this answer is
  // another request's.
  const std::string packet = std::move(packet_);
  packet_.clear();
  const std::optional<sftp_wire::Answer> answer = sftp_wire::ReadAnswer(packet.data(), packet.size());
  if (answer && answer->id != next_id_) return false;
  if (!answer || answer->type != sftp_wire::kStatus) {
    error_ = LIBSSH2_ERROR_SFTP_PROTOCOL;
    return false;
  }
  status_ = static_cast<int>(answer->status);
  return true;
}
