/*
 * Implements the in-memory store and holds the one program-wide store, which is created on first
 * request.
 */
#include "platform/credential_store.h"

#include "platform/keychain_credential_store.h"

bool MemoryCredentialStore::Put(const std::string& server, const std::string& user,
                                const std::string& password) {
  entries_[{server, user}] = password;
  return true;
}

std::optional<std::string> MemoryCredentialStore::Lookup(const std::string& server, const std::string& user) {
  const auto it = entries_.find({server, user});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

bool MemoryCredentialStore::Remove(const std::string& server, const std::string& user) {
  // Erasing a missing entry does nothing and still reports success.
  entries_.erase({server, user});
  return true;
}

namespace {
std::unique_ptr<CredentialStore> g_store;
}

CredentialStore& GetCredentialStore() {
  if (!g_store) g_store = std::make_unique<KeychainCredentialStore>();
  return *g_store;
}

// The previous store is destroyed here, so a reference obtained earlier from GetCredentialStore
// must not be used afterwards.
void SetCredentialStore(std::unique_ptr<CredentialStore> store) { g_store = std::move(store); }
