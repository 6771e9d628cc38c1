// Any bytes as an SFTP packet from the server, read where this program reads
// packets itself: the readers must stay inside the bytes they are given.
#include <cstdint>
#include <string>

#include "sftp/sftp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string packet(reinterpret_cast<const char*>(data), size);
  const std::optional<uint32_t> length = AnnouncedLength(packet);
  if (length.has_value() != (size >= 4)) __builtin_trap();
  // The request a status answers, taken from the packet where it would be.
  uint32_t id = 0;
  for (size_t i = 5; i < 9 && i < size; ++i) id = id << 8 | data[i];
  if (AnswersRequest(packet, id) != (size >= 9)) __builtin_trap();
  const std::optional<uint32_t> status = StatusAnswering(packet, id);
  if (status && (size < 13 || data[4] != 101)) __builtin_trap();
  return 0;
}
