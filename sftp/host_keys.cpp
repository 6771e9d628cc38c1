#include "sftp/host_keys.h"

#include <fcntl.h>
#include <libssh2.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "model/known_hosts.h"

namespace {

std::string Base64(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(length);
  return text;
}

// The key type bits libssh2's known-hosts check compares besides the key.
int KnownHostKeyBits(int key_type) {
  switch (key_type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default: return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
  }
}

using KnownHostsList = std::unique_ptr<LIBSSH2_KNOWNHOSTS, decltype(&libssh2_knownhost_free)>;

// Line by line rather than libssh2_knownhost_readfile, which gives up on the
// rest of a file at the first line it cannot read.
void ReadInto(LIBSSH2_KNOWNHOSTS* list, const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line += '\n';
    libssh2_knownhost_readline(list, line.data(), line.size(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
  }
}

HostKeyVerdict CheckOneFile(LIBSSH2_SESSION* session, const std::string& path, const std::string& name,
                            const std::string& key_blob, int key_type) {
  KnownHostsList list(libssh2_knownhost_init(session), &libssh2_knownhost_free);
  if (!list) return HostKeyVerdict::kUnknown;
  ReadInto(list.get(), path);
  // Port -1: the name already carries the port the way OpenSSH writes it,
  // and a plain name must not match a server on another port.
  const int result = libssh2_knownhost_checkp(
      list.get(), name.c_str(), -1, key_blob.data(), key_blob.size(),
      LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | KnownHostKeyBits(key_type), nullptr);
  if (result == LIBSSH2_KNOWNHOST_CHECK_MATCH) return HostKeyVerdict::kKnown;
  if (result == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) return HostKeyVerdict::kChanged;
  return HostKeyVerdict::kUnknown;
}

bool MakeFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string folder = path.substr(0, slash);
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  if (!MakeFolder(folder)) return false;
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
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

HostKeyVerdict CheckHostKey(LIBSSH2_SESSION* session, const std::vector<std::string>& files,
                            const std::string& name, const std::string& key_blob, int key_type) {
  HostKeyVerdict verdict = HostKeyVerdict::kUnknown;
  for (const std::string& path : files) {
    if (path.empty()) continue;
    const HostKeyVerdict found = CheckOneFile(session, path, name, key_blob, key_type);
    if (found == HostKeyVerdict::kKnown) return found;
    if (found == HostKeyVerdict::kChanged) verdict = found;
  }
  return verdict;
}

bool RememberHostKey(const std::string& path, const std::string& name, const std::string& type_name,
                     const std::string& key_blob, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + " " + path + ": " + std::strerror(errno);
    return false;
  };
  if (path.empty()) {
    if (error) *error = "no file for trusted host keys (no home folder)";
    return false;
  }
  if (!MakeFolder(path)) return fail("cannot create the folder of");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot open");
  const std::string line = name + " " + type_name + " " + Base64(key_blob) + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return written || fail("cannot write");
}
