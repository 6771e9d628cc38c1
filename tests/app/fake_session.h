#pragma once
// A server held in memory behind the protocol-neutral session, for the rules
// that live above it: files by absolute path with their content and time,
// and a table of how the server answers. Every request ends from the event
// loop, as a real session's does.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/remote_server.h"

struct FakeFile {
  std::string content;
  int64_t time = 0;
};

struct FakeServerState {
  std::map<std::string, FakeFile> files;  // by absolute path
  std::set<std::string> dirs{"/"};

  // How the server answers.
  bool renames = true;               // false: every rename refused
  bool renames_over_files = true;    // false: a rename onto an existing file refused
  bool states_rename_replaces = false;  // the session offers kRenameReplaces
  bool sets_times = true;            // false: a time set is not offered at all
  bool keeps_times = true;           // false: takes a time set and keeps its own time
  bool tells_sizes = true;           // false: a size question is not offered
  bool resumes = true;               // false: a store from an offset is not offered
  std::string hash_digest;           // "SHA256" offers hashes; empty: none
  std::string wrong_hash;            // answered instead of the true hash when set
  int64_t lose_first_store_after = -1;  // bytes after which the first store's connection drops
  bool stores_many = false;          // the session offers kStoreMany
  std::string refused_store;         // the path of a file every store of is refused
  // Files after which the first store of many drops its connection, with
  // the next file half written and told lost, and the rest untold.
  int lose_many_after = -1;
  int64_t clock = 2000000000;        // the server's time for what it stores

  // As the sessions made them: "put /a/x.txt@3", "put many /a/x.txt /a/y.txt".
  std::vector<std::string> requests;
};

class FakeServer : public RemoteServer {
 public:
  explicit FakeServer(std::shared_ptr<FakeServerState> state) : state_(std::move(state)) {}
  std::unique_ptr<RemoteSession> NewSession() override;
  const ServerAddress& Address() const override { return address_; }

 private:
  std::shared_ptr<FakeServerState> state_;
  ServerAddress address_;
};
