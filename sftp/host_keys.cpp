#include "sftp/host_keys.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

#include "platform/config_folder.h"
#include "platform/line_file.h"
#include "sftp/known_host_line.h"

namespace {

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

// Whether `name` ("host" or "[host]:port") can be written as a line's host
// field and mean that server alone: beyond what breaks any trust file's
// line, OpenSSH reads a comma as a second host, '*' and '?' as wildcards, a
// leading '!' as an exclusion, '|' as a hashed name and '@' as a marker.
bool IsWritableName(const std::string& name) {
  std::string host = name;
  if (name.size() > 2 && name.front() == '[') {
    const size_t close = name.rfind("]:");
    if (close == std::string::npos) return false;
    host = name.substr(1, close - 1);
  }
  return IsWritableHost(host) && host.find_first_of(",*?!|@") == std::string::npos;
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
                     const std::string& key_blob, TrustFileError* error) {
  TrustFileError failure;
  if (!IsWritableName(name))
    failure = {.failure = TrustFileFailure::kUnusableServer, .place = name};
  else
    failure = EditTrustFile(path, [&](const std::vector<std::string>& lines) {
      return Replaced(lines, name, name + " " + type_name + " " + Base64(key_blob));
    });
  if (error) *error = failure;
  return !failure.Failed();
}

std::vector<std::string> HostKeyFilesOpenToOthers(const std::vector<std::string>& files) {
  return TrustFilesOpenToOthers(files);
}
