#include "ftp/passive_reply.h"

#include <cctype>
#include <cstdlib>

namespace {

// A whole decimal number, padded with blanks or not, as the text between two
// separators of the list. Signs are not taken: no port is negative.
std::optional<long> ReadListNumber(const std::string& text) {
  const size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return std::nullopt;
  const std::string digits = text.substr(b, text.find_last_not_of(' ') - b + 1);
  if (digits.size() > 9) return std::nullopt;
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return std::strtol(digits.c_str(), nullptr, 10);
}

}  // namespace

std::optional<uint16_t> PassiveDataPort(const std::string& reply) {
  size_t pos = reply.find('(');
  if (pos == std::string::npos) return std::nullopt;
  // The four address numbers are skipped unread: the data connection goes to
  // the control connection's address whatever the server names.
  for (int i = 0; i < 4; ++i) {
    pos = reply.find(',', pos + 1);
    if (pos == std::string::npos) return std::nullopt;
  }
  const size_t high_end = reply.find(',', pos + 1);
  if (high_end == std::string::npos) return std::nullopt;
  const size_t low_end = reply.find(')', high_end + 1);
  if (low_end == std::string::npos) return std::nullopt;
  const auto high = ReadListNumber(reply.substr(pos + 1, high_end - pos - 1));
  const auto low = ReadListNumber(reply.substr(high_end + 1, low_end - high_end - 1));
  if (!high || !low) return std::nullopt;
  return static_cast<uint16_t>((*high * 256 + *low) & 0xFFFF);
}
