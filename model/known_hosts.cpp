#include "model/known_hosts.h"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "model/edit_lock.h"
#include "model/line_file.h"
#include "model/open_to_others.h"

namespace {

constexpr char kPrefix[] = "SHA256:";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
constexpr size_t kDigits = 64;
// How long an edit waits for another program's edit to finish: an edit takes
// milliseconds, so only a program stuck while holding the lock waits it out.
constexpr std::chrono::seconds kEditWait{5};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A host as the file writes it: a name, an IPv4 address or an IPv6 literal,
// nothing that would break the line apart or look like a comment or brackets.
bool IsUsableHost(const std::string& host) {
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (c <= ' ' || c == 0x7f || c == '#' || c == '[' || c == ']') return false;
  return true;
}

bool IsUsablePort(int port) { return port >= 1 && port <= 65535; }

// "host:port", "[v6]:port"; empty when host or port is unusable.
std::string KeyFor(const std::string& host, int port) {
  if (!IsUsableHost(host) || !IsUsablePort(port)) return {};
  const std::string name = Lower(host);
  const std::string shown = name.find(':') == std::string::npos ? name : "[" + name + "]";
  return shown + ":" + std::to_string(port);
}

// The key of a line's first field, in the form KeyFor gives; empty when the
// field is not a host and port.
std::string KeyOfField(const std::string& field) {
  const size_t colon = field.rfind(':');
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
  if (fields.size() != 2 || fields[0][0] == '#') return {};
  Entry entry{KeyOfField(fields[0]), NormalizeFingerprint(fields[1])};
  if (entry.fingerprint.empty()) entry.key.clear();
  return entry;
}

std::string Reason(int error) { return error ? std::string(" (") + std::strerror(error) + ")" : std::string(); }

std::string Unreadable(const std::string& path, int failure) {
  return "Die Liste der vertrauten Zertifikate " + path + " kann nicht gelesen werden" + Reason(failure) + ".";
}

std::string Unwritable(const std::string& path, int failure) {
  return "Die Liste der vertrauten Zertifikate " + path + " kann nicht geschrieben werden" + Reason(failure) + ".";
}

bool ReadLines(const std::string& path, std::vector<std::string>& lines, std::string& error) {
  const int failure = ReadLineFile(path, lines);
  if (failure) error = Unreadable(path, failure);
  return failure == 0;
}

bool MakeFolderOf(const std::string& path, std::string& error) {
  std::string folder;
  const int failure = MakeFoldersOf(path, folder);
  if (failure) error = "Der Ordner " + folder + " kann nicht angelegt werden" + Reason(failure) + ".";
  return failure == 0;
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines, std::string& error) {
  const int failure = ReplaceLineFile(path, lines);
  if (failure) error = Unwritable(path, failure);
  return failure == 0;
}

// Takes the edit lock on `path`: false, with `error` set, when the edit
// must not go on.
bool LockForEdit(const EditLock& lock, const std::string& path, std::string& error) {
  if (lock.Usable()) return true;
  if (lock.state() == EditLock::State::kBusy)
    error = "Die Liste der vertrauten Zertifikate " + path +
            " wird gerade von einem anderen Programm geändert; sie bleibt deshalb, wie sie ist.";
  else
    error = Unwritable(path, lock.error());
  return false;
}

// Puts `new_line` in the place of the first line for `key`, dropping any
// later one, or appends it; read, edit and replace under the edit lock.
bool PutLine(const std::string& path, const std::string& key, const std::string& new_line, std::string& error) {
  const EditLock lock(path, kEditWait);
  std::vector<std::string> lines;
  if (!LockForEdit(lock, path, error) || !ReadLines(path, lines, error)) return false;
  bool placed = false;
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    if (ParseLine(line).key != key) {
      kept.push_back(line);
    } else if (!placed) {  // later lines for the same server would only confuse a reader
      kept.push_back(new_line);
      placed = true;
    }
  }
  if (!placed) kept.push_back(new_line);
  return WriteLines(path, kept, error);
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
    if (!hex || digits.size() == kDigits) return {};
    digits += c;
  }
  if (digits.size() != kDigits) return {};
  return kPrefix + Lower(digits);
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* user = ::getpwuid(::getuid());
  return user && user->pw_dir ? user->pw_dir : "";
}

std::string SelvaronConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/selvaron";
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.config/selvaron";
}

std::string DefaultKnownHostsPath() {
  const std::string folder = SelvaronConfigFolder();
  return folder.empty() ? std::string() : folder + "/known_hosts";
}

std::optional<std::string> KnownHosts::Lookup(const std::string& host, int port) const {
  const std::string key = KeyFor(host, port);
  std::vector<std::string> lines;
  std::string ignored;
  if (key.empty() || path_.empty() || !ReadLines(path_, lines, ignored)) return std::nullopt;
  for (const std::string& line : lines) {
    const Entry entry = ParseLine(line);
    if (entry.key == key) return entry.fingerprint;
  }
  return std::nullopt;
}

bool KnownHosts::Remember(const std::string& host, int port, const std::string& fingerprint, std::string* error) const {
  std::string message;
  const std::string key = KeyFor(host, port);
  const std::string canonical = NormalizeFingerprint(fingerprint);
  bool ok = false;
  if (key.empty())
    message = "Der Server \"" + host + "\" mit Port " + std::to_string(port) + " kann nicht vermerkt werden.";
  else if (canonical.empty())
    message = "\"" + fingerprint + "\" ist kein SHA-256-Fingerabdruck.";
  else if (path_.empty())
    message = "Für die Liste der vertrauten Zertifikate ist kein Konfigurationsordner bekannt (HOME fehlt).";
  else
    ok = MakeFolderOf(path_, message) && PutLine(path_, key, key + " " + canonical, message);
  if (!ok && error) *error = message;
  return ok;
}

std::vector<std::string> KnownHosts::OpenToOthers() const {
  if (path_.empty()) return {};
  return PlacesOpenToOthers(path_, HomeFolder());
}
