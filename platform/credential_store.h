#pragma once
// The per-user credential store: passwords kept under a key made of server and
// user name. The program-wide store is the desktop's Secret Service; tests put
// an in-memory store in its place. There is no plain-text fallback: when no
// store answers, a password is simply not kept.
#include <map>
#include <memory>
#include <optional>
#include <string>

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Each returns false when the store could not be reached or refused.
  virtual bool Put(const std::string& server, const std::string& user, const std::string& password) = 0;
  virtual std::optional<std::string> Lookup(const std::string& server, const std::string& user) = 0;
  virtual bool Remove(const std::string& server, const std::string& user) = 0;
  // Whether a Put now would reach the store: false when there is none to
  // ask, or it refuses to be asked. It asks the store, which may take a
  // moment.
  virtual bool Reachable() = 0;
};

// Keeps passwords for the life of the object only.
class MemoryCredentialStore : public CredentialStore {
 public:
  bool Put(const std::string& server, const std::string& user, const std::string& password) override;
  std::optional<std::string> Lookup(const std::string& server, const std::string& user) override;
  bool Remove(const std::string& server, const std::string& user) override;
  bool Reachable() override { return true; }

 private:
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

// The store the configuration file uses; the Secret Service unless a test
// installed another one. Installing nullptr restores the default.
CredentialStore& GetCredentialStore();
void SetCredentialStore(std::unique_ptr<CredentialStore> store);
