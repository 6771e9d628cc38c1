#pragma once
// The keyring as any other client sees it: secret-tool (libsecret-tools) in a
// process of its own, reading and writing the items that KeychainCredentialStore
// files through QtKeychain (attributes "server" = service, "user" = key,
// "type" = plaintext or base64).
#include <optional>
#include <string>

// The attributes of the item for `user` at `server`.
std::string KeyringItem(const std::string& server, const std::string& user);

// The secret of the first item with these attributes, byte for byte; nullopt
// when there is none.
std::optional<std::string> SecretToolLookup(const std::string& attributes);

// Stores `secret` as an item with these attributes; false on failure.
bool SecretToolStore(const std::string& attributes, const std::string& secret);
