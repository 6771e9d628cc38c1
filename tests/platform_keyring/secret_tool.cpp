/*
 * Runs secret-tool through shell pipes, so tests read and plant keyring items from outside the
 * store, sharing only its key format.
 */
#include "tests/platform_keyring/secret_tool.h"

#include <cstdio>

#include "platform/keychain_credential_store.h"

std::string KeyringItem(const std::string& server, const std::string& user) {
  // The single quotes keep the key one word when the shell splits the command.
  return "server FTP-Selvaron user '" + KeychainCredentialStore::KeyFor(server, user) + "'";
}

std::optional<std::string> SecretToolLookup(const std::string& attributes) {
  FILE* out = ::popen(("secret-tool lookup " + attributes).c_str(), "r");
  if (!out) return std::nullopt;
  std::string secret;
  char buffer[256];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, out)) secret.append(buffer, n);
  // The exit status arrives only here; nonzero yields nullopt, even if bytes were read.
  if (::pclose(out) != 0) return std::nullopt;
  return secret;
}

bool SecretToolStore(const std::string& attributes, const std::string& secret) {
  FILE* in = ::popen(("secret-tool store --label=FTP-Selvaron " + attributes).c_str(), "w");
  if (!in) return false;
  std::fwrite(secret.data(), 1, secret.size(), in);
  return ::pclose(in) == 0;
}
