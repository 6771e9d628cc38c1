#pragma once
// The SFTP version 3 packets the program writes and reads itself, beside
// libssh2: the requests of an upload list and the rename extension, and
// their answers. Pure bytes, no I/O. Every packet is the 4-byte big-endian length of what follows, a type
// byte, a request id, then the request's fields; strings are a 4-byte length
// and the bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sftp_wire {

// Packet types.
constexpr unsigned char kOpen = 3;
constexpr unsigned char kClose = 4;
constexpr unsigned char kWrite = 6;
constexpr unsigned char kFSetStat = 10;
constexpr unsigned char kMkdir = 14;
constexpr unsigned char kStat = 17;
constexpr unsigned char kExtended = 200;
constexpr unsigned char kStatus = 101;
constexpr unsigned char kHandle = 102;
constexpr unsigned char kAttrs = 105;

// Open flags.
constexpr uint32_t kOpenWrite = 0x02;
constexpr uint32_t kOpenCreate = 0x08;
constexpr uint32_t kOpenTruncate = 0x10;

// Attribute flags.
constexpr uint32_t kAttrSize = 0x01;
constexpr uint32_t kAttrOwners = 0x02;
constexpr uint32_t kAttrPermissions = 0x04;
constexpr uint32_t kAttrTimes = 0x08;

// The largest packet taken from the server: an answer to a read libssh2
// gave up on may carry a whole buffer of data; anything larger is not SFTP.
constexpr uint32_t kLargestPacket = 1024 * 1024;

void PutUint32(std::string& out, uint32_t value);
void PutUint64(std::string& out, uint64_t value);
void PutString(std::string& out, const std::string& text);

// Whole packets, length in front.
std::string OpenRequest(uint32_t id, const std::string& path, uint32_t flags, uint32_t permissions);
std::string CloseRequest(uint32_t id, const std::string& handle);
std::string MkdirRequest(uint32_t id, const std::string& path, uint32_t permissions);
std::string StatRequest(uint32_t id, const std::string& path);
// OpenSSH's posix-rename extension: replaces `to` in one step.
std::string PosixRenameRequest(uint32_t id, const std::string& from, const std::string& to);
// Sets what is given on an open handle: the permission bits, and both times
// to `mtime` (version 3 carries both or neither).
std::string SetAttributesRequest(uint32_t id, const std::string& handle, std::optional<uint32_t> permissions,
                                 std::optional<uint32_t> mtime);

// A write's packet is built in place: its header goes in front of the data,
// which the caller reads straight into the bytes after it.
size_t WriteHeaderSize(const std::string& handle);
// Writes the header into `at` (WriteHeaderSize bytes) for `length` bytes of
// data at `offset`.
void PutWriteHeader(char* at, uint32_t id, const std::string& handle, uint64_t offset, uint32_t length);

// An answer read from the wire: its type and request id, and for a STATUS
// its code, for a HANDLE the handle, for ATTRS the permission bits when
// they are given.
struct Answer {
  unsigned char type = 0;
  uint32_t id = 0;
  uint32_t status = 0;
  std::string handle;
  std::optional<uint32_t> permissions;
};

// The body length `bytes` announce in their first 4 bytes; none before 4.
std::optional<uint32_t> AnnouncedLength(const char* bytes, size_t size);

// A whole packet (length in front) as an Answer; none when it is cut short
// or of a type without a request id.
std::optional<Answer> ReadAnswer(const char* packet, size_t size);

}  // namespace sftp_wire
