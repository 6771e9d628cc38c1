#include "sftp/host_keys.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "model/edit_lock.h"
#include "model/known_hosts.h"
#include "model/line_file.h"
#include "model/open_to_others.h"
#include "sftp/known_host_line.h"

namespace {

// How long a trust waits for another program's edit of the file to end: an
// edit takes milliseconds, so only a program stuck holding the lock waits
// it out.
constexpr std::chrono::seconds kEditWait{5};

std::string Base64(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(length);
  return text;
}

// What one file says about one server and the key it presents.
struct FileFacts {
  bool names = false;    // a key line names the server
  bool holds = false;    // one of them holds the key
  bool revoked = false;  // a @revoked line for the server holds the key
  std::vector<std::string> types;  // of the key lines naming the server
};

FileFacts Examine(const std::string& path, const std::string& name, const std::string& key_blob) {
  FileFacts facts;
  std::vector<std::string> lines;
  if (path.empty() || ReadLineFile(path, lines) != 0) return facts;  // a file not there trusts nothing
  for (const std::string& text : lines) {
    const std::optional<KnownHostLine> line = ParseKnownHostLine(text);
    if (!line || line->marker == KnownHostMarker::kCertAuthority || !HostFieldNames(line->hosts, name)) continue;
    if (line->marker == KnownHostMarker::kRevoked) {
      facts.revoked = facts.revoked || line->key_blob == key_blob;
      continue;
    }
    facts.names = true;
    facts.holds = facts.holds || line->key_blob == key_blob;
    if (std::find(facts.types.begin(), facts.types.end(), line->key_type) == facts.types.end())
      facts.types.push_back(line->key_type);
  }
  return facts;
}

std::string Reason(int error) { return " (" + std::string(std::strerror(error)) + ")"; }

// Takes the edit lock: false, with `error` set, when the edit must not go on.
bool LockForEdit(const EditLock& lock, const std::string& path, std::string& error) {
  if (lock.Usable()) return true;
  if (lock.state() == EditLock::State::kBusy)
    error = "another program is changing " + path + "; it stays as it is";
  else
    error = "cannot write " + path + Reason(lock.error());
  return false;
}

// The lines with `new_line` in the place of the first key line for `name`,
// and every later one dropped; appended when there is none.
std::vector<std::string> Replaced(const std::vector<std::string>& lines, const std::string& name,
                                  const std::string& new_line) {
  std::vector<std::string> kept;
  bool placed = false;
  for (const std::string& text : lines) {
    const std::optional<KnownHostLine> line = ParseKnownHostLine(text);
    if (!line || line->marker != KnownHostMarker::kNone || !HostFieldNames(line->hosts, name)) {
      kept.push_back(text);
    } else if (!placed) {
      kept.push_back(new_line);
      placed = true;
    }
  }
  if (!placed) kept.push_back(new_line);
  return kept;
}

// Read, edit and replace as one step under the edit lock.
bool PutKeyLine(const std::string& path, const std::string& name, const std::string& new_line, std::string& error) {
  const EditLock lock(path, kEditWait);
  if (!LockForEdit(lock, path, error)) return false;
  std::vector<std::string> lines;
  if (const int failure = ReadLineFile(path, lines)) {
    error = "cannot read " + path + Reason(failure);
    return false;
  }
  if (const int failure = ReplaceLineFile(path, Replaced(lines, name, new_line))) {
    error = "cannot write " + path + Reason(failure);
    return false;
  }
  return true;
}

}  // namespace

std::string DefaultSshKnownHostsPath() {
  const std::string folder = SelvaronConfigFolder();
  return folder.empty() ? std::string() : folder + "/ssh_known_hosts";
}

std::string UserSshKnownHostsPath() {
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.ssh/known_hosts";
}

std::string KnownHostsName(const std::string& host, int port) {
  if (port == 22) return host;
  return "[" + host + "]:" + std::to_string(port);
}

std::string HostKeyFingerprint(const std::string& key_blob) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key_blob.data()), key_blob.size(), digest);
  std::string encoded = Base64(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  return "SHA256:" + encoded;
}

HostKeyVerdict CheckHostKey(const std::vector<std::string>& files, const std::string& name,
                            const std::string& key_blob) {
  std::vector<FileFacts> facts;
  for (const std::string& path : files) facts.push_back(Examine(path, name, key_blob));
  for (const FileFacts& file : facts)
    if (file.revoked) return HostKeyVerdict::kRevoked;
  for (const FileFacts& file : facts)
    if (file.names) return file.holds ? HostKeyVerdict::kKnown : HostKeyVerdict::kChanged;
  return HostKeyVerdict::kUnknown;
}

std::vector<std::string> KnownHostKeyTypes(const std::vector<std::string>& files, const std::string& name) {
  for (const std::string& path : files) {
    FileFacts facts = Examine(path, name, {});
    if (facts.names) return std::move(facts.types);
  }
  return {};
}

bool RememberHostKey(const std::string& path, const std::string& name, const std::string& type_name,
                     const std::string& key_blob, std::string* error) {
  std::string message;
  std::string folder;
  bool ok = false;
  if (path.empty())
    message = "no file for trusted host keys (no home folder)";
  else if (const int failure = MakeFoldersOf(path, folder))
    message = "cannot create the folder " + folder + Reason(failure);
  else
    ok = PutKeyLine(path, name, name + " " + type_name + " " + Base64(key_blob), message);
  if (!ok && error) *error = message;
  return ok;
}

std::vector<std::string> HostKeyFilesOpenToOthers(const std::vector<std::string>& files) {
  std::vector<std::string> places;
  for (const std::string& path : files) {
    if (path.empty()) continue;
    for (const std::string& place : PlacesOpenToOthers(path, HomeFolder()))
      if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
  }
  return places;
}
