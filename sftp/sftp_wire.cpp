/*
 * Builds SFTP request packets as byte strings and decodes the answers to them. The request
 * functions collect their fields in wire order and let one helper put length, type and id in
 * front; a write is the exception, its header being laid into memory the caller already holds. For
 * incoming bytes, AnnouncedLength tells how much makes up a packet, and ReadAnswer then takes that
 * whole packet apart. No state is kept here, so choosing ids and matching answers to requests is
 * up to the caller.
 */
#include "sftp/sftp_wire.h"

namespace sftp_wire {

namespace {

constexpr size_t kTypeAt = 4;  // after the length

// Reads big-endian numbers and strings; every read checks that the bytes are
// there.
class Reader {
 public:
  // Holds only the pointer, so the bytes must outlive the reader. A start past the end is set to
  // the end, which keeps size_ - at_ from wrapping below zero.
  Reader(const char* bytes, size_t size, size_t at) : bytes_(bytes), size_(size), at_(at < size ? at : size) {}
  bool Uint32(uint32_t& value) {
    if (size_ - at_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes_[at_++]);
    return true;
  }
  bool String(std::string& text) {
    uint32_t length = 0;
    // Compares with what is left instead of adding to at_, so a huge announced length cannot
    // overflow a sum.
    if (!Uint32(length) || size_ - at_ < length) return false;
    text.assign(bytes_ + at_, length);
    at_ += length;
    return true;
  }

 private:
  const char* bytes_;
  size_t size_;
  size_t at_;
};

// The type, the id and `fields`, with the length in front.
std::string Packet(unsigned char type, uint32_t id, const std::string& fields) {
  std::string packet;
  packet.reserve(9 + fields.size());
  // 5 is the type byte and the id; the length does not count its own 4 bytes. A close with a
  // 4-byte handle has 8 bytes of fields, so it announces 13 and is 17 bytes long.
  PutUint32(packet, static_cast<uint32_t>(5 + fields.size()));
  packet += static_cast<char>(type);
  PutUint32(packet, id);
  return packet + fields;
}

void PutUint32At(char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
}

}  // namespace

void PutUint32(std::string& out, uint32_t value) {
  char bytes[4];
  PutUint32At(bytes, value);
  out.append(bytes, 4);
}

void PutUint64(std::string& out, uint64_t value) {
  PutUint32(out, static_cast<uint32_t>(value >> 32));
  PutUint32(out, static_cast<uint32_t>(value));
}

void PutString(std::string& out, const std::string& text) {
  PutUint32(out, static_cast<uint32_t>(text.size()));
  out += text;
}

std::string OpenRequest(uint32_t id, const std::string& path, uint32_t flags, uint32_t permissions) {
  std::string fields;
  PutString(fields, path);
  PutUint32(fields, flags);
  PutUint32(fields, kAttrPermissions);
  PutUint32(fields, permissions);
  return Packet(kOpen, id, fields);
}

std::string CloseRequest(uint32_t id, const std::string& handle) {
  std::string fields;
  PutString(fields, handle);
  return Packet(kClose, id, fields);
}

std::string MkdirRequest(uint32_t id, const std::string& path, uint32_t permissions) {
  std::string fields;
  PutString(fields, path);
  PutUint32(fields, kAttrPermissions);
  PutUint32(fields, permissions);
  return Packet(kMkdir, id, fields);
}

std::string StatRequest(uint32_t id, const std::string& path) {
  std::string fields;
  PutString(fields, path);
  return Packet(kStat, id, fields);
}

std::string PosixRenameRequest(uint32_t id, const std::string& from, const std::string& to) {
  std::string fields;
  PutString(fields, "posix-rename@openssh.com");
  PutString(fields, from);
  PutString(fields, to);
  return Packet(kExtended, id, fields);
}

std::string SetAttributesRequest(uint32_t id, const std::string& handle, std::optional<uint32_t> permissions,
                                 std::optional<uint32_t> mtime) {
  std::string fields;
  PutString(fields, handle);
  // The flags tell the server which values follow, and those must come in this order, permissions
  // before times. With both given the word is 0x04 | 0x08 = 0x0c, and 12 bytes follow it.
  PutUint32(fields, (permissions ? kAttrPermissions : 0) | (mtime ? kAttrTimes : 0));
  if (permissions) PutUint32(fields, *permissions);
  if (mtime) {
    PutUint32(fields, *mtime);  // access time
    PutUint32(fields, *mtime);
  }
  return Packet(kFSetStat, id, fields);
}

// length, type, id, handle (length and bytes), offset, data length
size_t WriteHeaderSize(const std::string& handle) { return 4 + 1 + 4 + 4 + handle.size() + 8 + 4; }

void PutWriteHeader(char* at, uint32_t id, const std::string& handle, uint64_t offset, uint32_t length) {
  const size_t header = WriteHeaderSize(handle);
  // With a 4-byte handle the header is 29 bytes; for 32768 bytes of data it announces 29 - 4 +
  // 32768 = 32793. The data counts although it is not written here.
  PutUint32At(at, static_cast<uint32_t>(header - 4 + length));
  at[4] = static_cast<char>(kWrite);
  PutUint32At(at + 5, id);
  PutUint32At(at + 9, static_cast<uint32_t>(handle.size()));
  handle.copy(at + 13, handle.size());
  char* after = at + 13 + handle.size();
  PutUint32At(after, static_cast<uint32_t>(offset >> 32));
  PutUint32At(after + 4, static_cast<uint32_t>(offset));
  PutUint32At(after + 8, length);
}

std::optional<uint32_t> AnnouncedLength(const char* bytes, size_t size) {
  uint32_t length = 0;
  if (!Reader(bytes, size, 0).Uint32(length)) return std::nullopt;
  return length;
}

std::optional<Answer> ReadAnswer(const char* packet, size_t size) {
  if (size <= kTypeAt) return std::nullopt;
  Answer answer;
  answer.type = static_cast<unsigned char>(packet[kTypeAt]);
  Reader reader(packet, size, kTypeAt + 1);
  if (!reader.Uint32(answer.id)) return std::nullopt;
  if (answer.type == kStatus && !reader.Uint32(answer.status)) return std::nullopt;
  if (answer.type == kHandle && !reader.String(answer.handle)) return std::nullopt;
  if (answer.type == kAttrs) {
    uint32_t flags = 0, skipped = 0, permissions = 0;
    if (!reader.Uint32(flags)) return std::nullopt;
    // Each attribute present shifts the ones after it, so size and owners, 8 bytes each, must be
    // read past: the permissions start at byte 29 with both flags set, at 13 with neither.
    if ((flags & kAttrSize) && !(reader.Uint32(skipped) && reader.Uint32(skipped))) return std::nullopt;
    if ((flags & kAttrOwners) && !(reader.Uint32(skipped) && reader.Uint32(skipped))) return std::nullopt;
    if (flags & kAttrPermissions) {
      if (!reader.Uint32(permissions)) return std::nullopt;
      // Stays empty when the flag is off, so a caller can tell a missing mode from mode 0.
      answer.permissions = permissions;
    }
  }
  return answer;
}

}  // namespace sftp_wire
