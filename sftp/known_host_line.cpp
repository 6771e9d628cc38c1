#include "sftp/known_host_line.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <vector>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = Lower(c);
  return lower;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Strict base64, padding included; none for anything else.
std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string bytes(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  bytes.resize(static_cast<size_t>(length) - padding);
  return bytes;
}

// The type a key blob names in its first field (a 32-bit big-endian length
// and the name); empty when the blob is too short for it.
std::string BlobType(const std::string& blob) {
  if (blob.size() < 4) return {};
  const uint32_t length = (uint32_t{static_cast<unsigned char>(blob[0])} << 24) |
                          (uint32_t{static_cast<unsigned char>(blob[1])} << 16) |
                          (uint32_t{static_cast<unsigned char>(blob[2])} << 8) | static_cast<unsigned char>(blob[3]);
  if (length == 0 || length > blob.size() - 4) return {};
  return blob.substr(4, length);
}

// '*' any run of characters, '?' any one; both sides already lower-case.
bool WildcardMatches(std::string_view text, std::string_view pattern) {
  size_t t = 0, p = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++t, ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool HashedNameMatches(std::string_view field, const std::string& name) {
  constexpr std::string_view kHashed = "|1|";
  const size_t bar = field.find('|', kHashed.size());
  if (bar == std::string_view::npos) return false;
  const auto salt = DecodeBase64(field.substr(kHashed.size(), bar - kHashed.size()));
  const auto hash = DecodeBase64(field.substr(bar + 1));
  if (!salt || !hash) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
            reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest, &length))
    return false;
  return hash->size() == length && hash->compare(0, length, reinterpret_cast<const char*>(digest), length) == 0;
}

bool PatternListNames(std::string_view hosts, const std::string& name) {
  bool named = false;
  while (!hosts.empty()) {
    const size_t comma = hosts.find(',');
    std::string_view pattern = hosts.substr(0, comma);
    hosts = comma == std::string_view::npos ? std::string_view() : hosts.substr(comma + 1);
    const bool excluding = !pattern.empty() && pattern.front() == '!';
    if (excluding) pattern.remove_prefix(1);
    if (!WildcardMatches(name, Lower(pattern))) continue;
    if (excluding) return false;
    named = true;
  }
  return named;
}

}  // namespace

std::optional<KnownHostLine> ParseKnownHostLine(std::string_view line) {
  std::vector<std::string_view> fields = Fields(line);
  if (fields.empty() || fields[0].front() == '#') return std::nullopt;
  KnownHostLine parsed;
  if (fields[0].front() == '@') {
    if (fields[0] == "@revoked")
      parsed.marker = KnownHostMarker::kRevoked;
    else if (fields[0] == "@cert-authority")
      parsed.marker = KnownHostMarker::kCertAuthority;
    else
      return std::nullopt;
    fields.erase(fields.begin());
  }
  if (fields.size() < 3) return std::nullopt;
  auto blob = DecodeBase64(fields[2]);
  if (!blob || BlobType(*blob) != fields[1]) return std::nullopt;
  parsed.hosts = std::string(fields[0]);
  parsed.key_type = std::string(fields[1]);
  parsed.key_blob = std::move(*blob);
  return parsed;
}

bool HostFieldNames(std::string_view hosts, const std::string& name) {
  const std::string lower = Lower(name);
  if (hosts.substr(0, 3) == "|1|") return HashedNameMatches(hosts, lower);
  return PatternListNames(hosts, lower);
}
