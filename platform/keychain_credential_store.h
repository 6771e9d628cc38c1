#pragma once
// Passwords in the desktop's Secret Service (gnome-keyring, KWallet), through
// QtKeychain. Items are filed under the service "FTP-Selvaron" with the key
// "ftp://USER@SERVER", both parts percent-encoded so that no pair of server
// and user can collide with another. Passwords are stored as UTF-8 text;
// those stored as binary data by earlier versions are still read.
#include "platform/credential_store.h"

class KeychainCredentialStore : public CredentialStore {
 public:
  bool Put(const std::string& server, const std::string& user, const std::string& password) override;
  std::optional<std::string> Lookup(const std::string& server, const std::string& user) override;
  bool Remove(const std::string& server, const std::string& user) override;
  // Looks up an entry that is never stored: "not found" is an answer from
  // the store, anything else says it cannot be reached.
  bool Reachable() override;

  static std::string KeyFor(const std::string& server, const std::string& user);
};
