/*
 * Checks a whole SFTP packet held in a string by reading its fields at fixed places: length at 0,
 * type at 4, request id at 5, status code at 9. Nothing is kept between calls, and a field the
 * bytes do not reach gives none or false instead of a value.
 */
#include "sftp/sftp_packet.h"

#include <algorithm>

namespace {

constexpr unsigned char kStatus = 101;
constexpr size_t kTypeAt = 4;  // after the length

// Reads big-endian numbers; every read checks that the bytes are there.
class Reader {
 public:
  explicit Reader(const std::string& bytes, size_t at = 0) : bytes_(bytes), at_(std::min(at, bytes.size())) {}
  bool Uint32(uint32_t& value) {
    // at_ never passes the size, so this unsigned subtraction cannot wrap.
    if (bytes_.size() - at_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes_[at_++]);
    return true;
  }

 private:
  const std::string& bytes_;
  size_t at_;
};

bool IsOfType(const std::string& packet, unsigned char type) {
  return packet.size() > kTypeAt && static_cast<unsigned char>(packet[kTypeAt]) == type;
}

}  // namespace

std::optional<uint32_t> AnnouncedLength(const std::string& bytes) {
  uint32_t length = 0;
  if (!Reader(bytes).Uint32(length)) return std::nullopt;
  return length;
}

bool AnswersRequest(const std::string& packet, uint32_t id) {
  Reader reader(packet, kTypeAt + 1);
  uint32_t answered = 0;
  return packet.size() > kTypeAt && reader.Uint32(answered) && answered == id;
}

std::optional<uint32_t> StatusAnswering(const std::string& packet, uint32_t id) {
  if (!IsOfType(packet, kStatus)) return std::nullopt;
  Reader reader(packet, kTypeAt + 1);
  uint32_t answered = 0, status = 0;
  // A STATUS needs at least 13 bytes to get through here: 4 + 1 + 4 + 4.
  if (!reader.Uint32(answered) || !reader.Uint32(status) || answered != id) return std::nullopt;
  return status;
}
