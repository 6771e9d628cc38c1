/*
 * Keeps one fingerprint per host and port as lines of text. The host and port asked for and the
 * first field of a stored line both pass through KeyFor, so matching them is a plain string
 * comparison. A look-up reads the file and takes the first matching line; storing hands
 * EditTrustFile a callback that rewrites the lines. The helpers report unusable input as an empty
 * string, which callers must test before comparing.
 */
#include "model/known_hosts.h"

#include <strings.h>

#include <vector>

#include "platform/line_file.h"

namespace {

constexpr char kPrefix[] = "SHA256:";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
constexpr size_t kDigits = 64;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool IsUsablePort(int port) { return port >= 1 && port <= 65535; }

// "host:port", "[v6]:port"; empty when host or port is unusable.
std::string KeyFor(const std::string& host, int port) {
  if (!IsWritableHost(host) || !IsUsablePort(port)) return {};
  const std::string name = Lower(host);
  // Brackets keep the address's own colons apart from the port's: "2001:DB8::1" with 990 gives
  // "[2001:db8::1]:990", while "FTP.example.org" with 21 gives "ftp.example.org:21".
  const std::string shown = name.find(':') == std::string::npos ? name : "[" + name + "]";
  return shown + ":" + std::to_string(port);
}

// The key of a line's first field, in the form KeyFor gives; empty when the
// field is not a host and port.
std::string KeyOfField(const std::string& field) {
  const size_t colon = field.rfind(':');
  // At most five digits keeps the number within what std::stoi can return; "99999" still gets
  // through here and is turned down by the port check in KeyFor.
  if (colon == std::string::npos || colon + 1 == field.size() || field.size() - colon - 1 > 5) return {};
  const std::string port_text = field.substr(colon + 1);
  for (char c : port_text)
    if (c < '0' || c > '9') return {};
  std::string host = field.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (host.find(':') == std::string::npos) return {};
  } else if (host.find(':') != std::string::npos) {
    return {};  // an IPv6 literal must be in brackets
  }
  return KeyFor(host, std::stoi(port_text));
}

struct Entry {
  std::string key;          // empty for comments, blank and unreadable lines
  std::string fingerprint;  // canonical
};

Entry ParseLine(const std::string& line) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  // The count is tested first, as a blank line has no field to look into. A remark after the
  // fingerprint makes a third field, so such a line is not read as an entry.
  if (fields.size() != 2 || fields[0][0] == '#') return {};
  Entry entry{KeyOfField(fields[0]), NormalizeFingerprint(fields[1])};
  // Without its key the line matches no server: a look-up passes over it, and a rewrite keeps it.
  if (entry.fingerprint.empty()) entry.key.clear();
  return entry;
}

// The lines with `new_line` in the place of the first line for `key`, and
// every later one dropped: they would only confuse a reader. Appended when
// there is none.
std::vector<std::string> Replaced(const std::vector<std::string>& lines, const std::string& key,
                                  const std::string& new_line) {
  bool placed = false;
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    // `key` must not be empty here: comments and blank lines parse to an empty key and would be
    // replaced or dropped. Remember checks this before the edit.
    if (ParseLine(line).key != key) {
      kept.push_back(line);
    } else if (!placed) {
      kept.push_back(new_line);
      placed = true;
    }
  }
  if (!placed) kept.push_back(new_line);
  return kept;
}

}  // namespace

std::string NormalizeFingerprint(const std::string& text) {
  size_t start = 0;
  while (start < text.size() && IsSpace(text[start])) ++start;
  if (text.size() - start >= kPrefixLength && strncasecmp(text.c_str() + start, kPrefix, kPrefixLength) == 0)
    start += kPrefixLength;
  std::string digits;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':' || IsSpace(c)) continue;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    // A 65th digit ends the scan at once; too few digits are caught after the loop.
    if (!hex || digits.size() == kDigits) return {};
    digits += c;
  }
  if (digits.size() != kDigits) return {};
  return kPrefix + Lower(digits);
}

std::string DefaultKnownHostsPath() {
  const std::string folder = SelvaronConfigFolder();
  return folder.empty() ? std::string() : folder + "/known_hosts";
}

std::optional<std::string> KnownHosts::Lookup(const std::string& host, int port) const {
  const std::string key = KeyFor(host, port);
  std::vector<std::string> lines;
  // An empty key has to stop here, or the first comment line would match it and return an empty
  // fingerprint.
  if (key.empty() || path_.empty() || ReadLineFile(path_, lines) != 0) return std::nullopt;
  for (const std::string& line : lines) {
    const Entry entry = ParseLine(line);
    if (entry.key == key) return entry.fingerprint;
  }
  return std::nullopt;
}

bool KnownHosts::Remember(const std::string& host, int port, const std::string& fingerprint,
                          TrustFileError* error) const {
  TrustFileError failure;
  const std::string key = KeyFor(host, port);
  const std::string canonical = NormalizeFingerprint(fingerprint);
  if (key.empty())
    failure = {.failure = TrustFileFailure::kUnusableServer, .place = host, .port = port};
  else if (canonical.empty())
    failure = {.failure = TrustFileFailure::kNotAFingerprint, .place = fingerprint};
  else
    failure = EditTrustFile(path_, [&](const std::vector<std::string>& lines) {
      return Replaced(lines, key, key + " " + canonical);
    });
  if (error) *error = failure;
  return !failure.Failed();
}

std::vector<std::string> KnownHosts::OpenToOthers() const { return TrustFilesOpenToOthers({path_}); }
