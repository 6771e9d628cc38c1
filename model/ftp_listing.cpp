/*
 * Turns a long directory listing, received as reply lines, into a map from file name to size. Each
 * line loses its reply code, is cut into eight fields and a name, and is then kept or skipped on
 * its own, so header and closing lines drop out without ending the parse. The result tells whether
 * a listing line was seen, not whether a size was stored.
 */
#include "model/ftp_listing.h"

#include <cctype>

namespace {

// "213-" / "213 " in front of a line of a multi-line reply, when present.
std::string WithoutReplyCode(const std::string& line) {
  if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
      std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
      (line[3] == '-' || line[3] == ' '))
    return line.substr(4);
  return line;
}

// Splits off the first `count` blank-separated fields; the rest (the name,
// which may hold blanks) starts after the blanks that follow them.
bool SplitFields(const std::string& line, size_t count, std::vector<std::string>& fields, std::string& rest) {
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    const size_t end = line.find(' ', pos);
    // A field with no blank after it fails too, so a line that ends before the name is rejected.
    if (pos >= line.size() || end == std::string::npos) return false;
    fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  while (pos < line.size() && line[pos] == ' ') ++pos;
  rest = line.substr(pos);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.pop_back();
  return !rest.empty();
}

bool ParseSize(const std::string& text, int64_t& size) {
  // Eighteen digits stay below the int64_t limit of about 9.2e18, so the sum below cannot
  // overflow.
  if (text.empty() || text.size() > 18) return false;
  size = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    size = size * 10 + (c - '0');
  }
  return true;
}

}  // namespace

bool ParseStatusListing(const std::vector<std::string>& lines, std::map<std::string, int64_t>& sizes) {
  bool listing = false;
  for (const std::string& raw : lines) {
    const std::string line = WithoutReplyCode(raw);
    std::vector<std::string> fields;
    std::string name;
    // "-rw-r--r--  1 owner group  4096 Dec 15 12:00 name"
    if (line.size() < 10 || !SplitFields(line, 8, fields, name)) continue;
    const char type = fields[0][0];
    if (std::string("-dlbcps").find(type) == std::string::npos) continue;
    // Set before the size check: a directory holding only subdirectories returns true and adds no
    // sizes.
    listing = true;
    int64_t size = 0;
    if (type != '-' || !ParseSize(fields[4], size) || name.find('/') != std::string::npos) continue;
    sizes[name] = size;
  }
  return listing;
}
