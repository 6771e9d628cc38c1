// Any bytes as a server's answers about files and itself: SIZE, MDTM, a hash
// command, FEAT and the passive replies. Each reader must neither read out of
// bounds nor overflow, and what it takes must be what it promises.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "model/ftp_features.h"
#include "ftp/extended_passive.h"
#include "ftp/reply_parsing.h"
#include "tests/support/fuzz_lines.h"

namespace {

void CheckOneReply(const std::string& reply) {
  if (ParseSizeReply(reply) < -1) __builtin_trap();
  // A time taken must be one that reads back the same.
  const int64_t time = ParseMdtmReply(reply);
  if (time < -1 || (time >= 0 && ParseMdtmReply("213 " + FormatFtpTime(time)) != time)) __builtin_trap();
  const std::string digest = DigestInReply(reply);
  if (!digest.empty() && digest.size() < 32) __builtin_trap();
  for (char c : digest)
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) __builtin_trap();
  if (const auto port = DataPortOfPassiveReply(reply); port && *port == 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = FuzzLines(text);
  for (const std::string& line : lines) CheckOneReply(line);
  const ServerFeatures features = ParseFeatures(lines);
  if (features.hash_command.empty() != features.digest.empty()) __builtin_trap();
  return 0;
}
