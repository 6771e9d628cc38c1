// Any bytes as an SFTP packet from the server, read where this program reads
// packets itself: the readers must stay inside the bytes they are given.
#include <cstdint>
#include <string>

#include "sftp/sftp_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::optional<uint32_t> length = sftp_wire::AnnouncedLength(bytes, size);
  if (length.has_value() != (size >= 4)) __builtin_trap();
  const std::optional<sftp_wire::Answer> answer = sftp_wire::ReadAnswer(bytes, size);
  if (!answer) return 0;
  if (size < 9 || answer->type != data[4]) __builtin_trap();
  if (answer->type == sftp_wire::kStatus && size < 13) __builtin_trap();
  if (answer->type == sftp_wire::kHandle && answer->handle.size() > size - 13) __builtin_trap();
  if (answer->permissions && (answer->type != sftp_wire::kAttrs || size < 17)) __builtin_trap();
  return 0;
}
