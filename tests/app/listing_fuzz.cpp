// Any bytes as the reply to "STAT <directory>": the listing reader must
// neither read out of bounds nor take anything uncertain as a size.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/ftp_listing.h"

namespace {

std::vector<std::string> Lines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    line += static_cast<char>(data[i]);
    if (data[i] == '\n') lines.push_back(std::move(line)), line.clear();
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::map<std::string, int64_t> sizes;
  const bool listing = ParseStatusListing(Lines(data, size), sizes);
  if (!listing && !sizes.empty()) __builtin_trap();
  for (const auto& [name, bytes] : sizes) {
    // A name is one file of the directory, never a path, and never empty.
    if (name.empty() || name.find('/') != std::string::npos || bytes < 0) __builtin_trap();
  }
  return 0;
}
