#include "sftp/key_files.h"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include "platform/config_folder.h"
#include "sftp/sftp_client.h"

namespace {

constexpr const char* kOpenSshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr const char* kOpenSshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr char kOpenSshMagic[] = "openssh-key-v1";  // followed by its NUL

std::string ReadStart(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(64 * 1024, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

std::string DecodeBase64Lines(const std::string& text) {
  std::string compact;
  for (char c : text)
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') compact += c;
  std::string bytes(compact.size() / 4 * 3 + 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(compact.data()),
                                     static_cast<int>(compact.size()));
  bytes.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return bytes;
}

// The cipher name follows the magic as a length-prefixed string.
bool OpenSshKeyIsEncrypted(const std::string& text) {
  const size_t begin = text.find(kOpenSshBegin);
  const size_t end = text.find(kOpenSshEnd);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return false;
  const size_t body = begin + std::string(kOpenSshBegin).size();
  const std::string bytes = DecodeBase64Lines(text.substr(body, end - body));
  const size_t at = sizeof kOpenSshMagic;
  if (bytes.size() < at + 4 || bytes.compare(0, at, kOpenSshMagic, at) != 0) return false;
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  const uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
  if (bytes.size() < at + 4 + length) return false;
  return bytes.compare(at + 4, length, "none") != 0;
}

}  // namespace

bool KeyFileIsEncrypted(const std::string& path) {
  const std::string text = ReadStart(path);
  if (text.find(kOpenSshBegin) != std::string::npos) return OpenSshKeyIsEncrypted(text);
  return text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos ||
         text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos;
}

std::vector<std::string> DefaultSshKeyFiles() {
  const std::string home = HomeFolder();
  if (home.empty()) return {};
  return {home + "/.ssh/id_ed25519", home + "/.ssh/id_ecdsa", home + "/.ssh/id_rsa"};
}
