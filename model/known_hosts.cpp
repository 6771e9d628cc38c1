#include "model/known_hosts.h"

#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "model/edit_lock.h"
#include "model/open_to_others.h"
#include "platform/file_replacer.h"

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

// The file's lines without their line ends; no lines when there is no file.
// False with `error` set when a file is there but cannot be read; anything
// but a regular file counts as unreadable, without waiting on it.
bool ReadLines(const std::string& path, std::vector<std::string>& lines, std::string& error) {
  lines.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = "Die Liste der vertrauten Zertifikate " + path + " kann nicht gelesen werden" + Reason(errno) + ".";
    return false;
  }
  struct stat st {};
  std::string text;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  int failure = ok ? 0 : EINVAL;
  char buffer[8192];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok) {
    error = "Die Liste der vertrauten Zertifikate " + path + " kann nicht gelesen werden" + Reason(failure) + ".";
    return false;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// Creates the folders of `path` that are missing, each with mode 0700.
bool MakeFolderOf(const std::string& path, std::string& error) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string folder = path.substr(0, slash);
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return true;
  if (!MakeFolderOf(folder, error)) return false;
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return true;
  error = "Der Ordner " + folder + " kann nicht angelegt werden" + Reason(errno) + ".";
  return false;
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines, std::string& error) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  errno = 0;
  FileReplacer file(path);
  file.SetMode(0600);
  if (file.IsOpen() &&
      file.Write(text.data(), static_cast<int64_t>(text.size())) == static_cast<int64_t>(text.size()) && file.Commit())
    return true;
  error = "Die Liste der vertrauten Zertifikate " + path + " kann nicht geschrieben werden" + Reason(errno) + ".";
  return false;
}

// Takes the edit lock on `path`: false, with `error` set, when the edit
// must not go on.
bool LockForEdit(const EditLock& lock, const std::string& path, std::string& error) {
  if (lock.Usable()) return true;
  if (lock.state() == EditLock::State::kBusy)
    error = "Die Liste der vertrauten Zertifikate " + path +
            " wird gerade von einem anderen Programm geändert; sie bleibt deshalb, wie sie ist.";
  else
    error = "Die Liste der vertrauten Zertifikate " + path + " kann nicht geschrieben werden" +
            Reason(lock.error()) + ".";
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
