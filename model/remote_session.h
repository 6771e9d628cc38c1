#pragma once
// One connection to the server an upload list goes to, whatever protocol it
// speaks. The batch run and the windows drive it without knowing which one
// runs below: every request starts at once and ends with one OnRequestDone
// from the event loop (a request that cannot start throws, and owes no
// event). Each protocol's own ways (its commands, how it learns what a
// server offers, how it sends requests ahead of answers) stay behind it;
// what crosses is what a request did, typed, with the server's own words
// kept for messages.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/connect_step.h"
#include "platform/host_key.h"
#include "platform/tls_certificate.h"
#include "platform/trust_file.h"

class Stream;

// What a request came to.
enum class RemoteOutcome {
  kDone,
  kRefused,         // the server said no, and will again; the connection stays
  kNotFound,        // no such file or directory
  kPermission,      // not allowed: a refused log-in or right
  kUnsupported,     // the server does not offer the request
  kNotUnderstood,   // the server did not understand a well-formed request: its own trouble
  kTransient,       // refused for now (busy, restarting, short of something): may pass
  kOutOfStep,       // failed as the server lost track of requests sent ahead; set right, worth repeating at once
  kLost,            // the connection is gone, or nothing moved for the time limit
  kUnreachable,     // the server's name has no address
  kConnectRefused,  // nothing listens at the server's address
};

struct RemoteResult {
  RemoteOutcome outcome = RemoteOutcome::kDone;
  // Why it failed, as one line: the server's own answer, or the connection's
  // trouble. A sequence (the log-in, a store) names its first failure.
  std::string said{};
  // The server lost track of requests sent ahead while this one ran, and the
  // session set itself right (sending fewer ahead, or dropping a connection
  // whose answers no longer pair with its requests): a connection lost
  // meanwhile is the server's confusion, not the network's.
  bool confused = false;
  bool Done() const { return outcome == RemoteOutcome::kDone; }
};

// The server does not know the request at all: not worth asking again.
inline bool UnknownToServer(RemoteOutcome outcome) {
  return outcome == RemoteOutcome::kUnsupported || outcome == RemoteOutcome::kNotUnderstood;
}

// What a session offers beyond opening, storing, renaming and removing.
enum class RemoteAbility {
  kResume,         // a store that continues a file the server holds part of
  kListSizes,      // the sizes of a directory's files in one request
  kStatMany,       // the facts of many files in one round trip, each paired with its file
  kTimesAtOnce,    // the times of many files set in one round trip
  kRenameReplaces, // a rename replaces an existing file in one step
  kStoreMany,      // many files stored in one request, each with its own outcome
};

// One file of a StoreManyAsync.
struct RemoteStore {
  std::string local_file;
  std::string path;   // absolute
  int64_t time = -1;  // set on the stored file, in seconds since 1970; -1: none
};

// What a server said about one file. `outcome` kDone when it answered;
// `size` in bytes and `time` in seconds since 1970, -1 where the answer
// gives none.
struct RemoteFacts {
  RemoteOutcome outcome = RemoteOutcome::kDone;
  int64_t size = -1;
  int64_t time = -1;
};

// Which facts a StatAsync needs: a protocol that answers with one costs a
// round trip less than one that answers with both.
enum class RemoteFact { kSize, kTime };

// A server's identity that no store of trust vouches for: a certificate, or
// an SSH host key. The caller answers it, from a person or from its options.
struct TrustQuestion {
  enum class Kind { kCertificate, kHostKey };
  Kind kind = Kind::kCertificate;
  TlsCertificate certificate{};  // kCertificate
  // kCertificate: the fingerprint the known hosts keep for the server, when
  // another one: the certificate changed since the user trusted it always.
  std::optional<std::string> kept_fingerprint{};
  HostKeyInfo host_key{};  // kHostKey
};
enum class TrustAnswer { kCancel, kOnce, kAlways };

class RemoteSession {
 public:
  virtual ~RemoteSession() = default;

  std::function<void(const RemoteResult& result)> OnRequestDone;
  std::function<void(int64_t bytes)> OnProgress;  // bytes of the running store so far
  // One file of a StoreManyAsync ended: `index` in the list given. Raised
  // in the middle of the request; it may not start a request or abort.
  std::function<void(size_t index, const RemoteResult& result)> OnStored;
  // What a session log shows: requests sent (passwords masked) and answers.
  std::function<void(const std::string& line)> OnLogLine;
  // What the user should read about the server, once for every session of
  // it: a way of working the server refused and the one taken instead.
  std::function<void(const std::string& text)> OnNotice;

  // The questions of an open. They run in the middle of a request, where
  // a person may take their time: no time limit runs meanwhile. None may
  // start a request or abort.
  std::function<TrustAnswer(const TrustQuestion& question)> OnTrustQuestion;
  // The files and folders that keep the trusted identities of `kind` and
  // that others may change, before they judge.
  std::function<void(TrustQuestion::Kind kind, const std::vector<std::string>& places)> OnTrustOpenToOthers;
  // An identity of `kind` trusted always could not be kept: it serves this
  // connection, and the next one asks again.
  std::function<void(TrustQuestion::Kind kind, const TrustFileError& reason)> OnTrustNotKept;
  // An encrypted key file; false (or no handler): the key is skipped.
  std::function<bool(const std::string& key_path, std::string& passphrase)> OnPassphrase;
  std::function<void(ConnectStep step)> OnConnectStep;

  virtual bool Offers(RemoteAbility ability) const = 0;
  // "host:port" as the user would write it.
  virtual std::string ServerName() const = 0;
  // Seconds a request may go without any sign of life.
  virtual int TimeoutSeconds() const = 0;

  // The user and password of the next open, where a person typed them.
  virtual void SetLogin(const std::string& user, const std::string& password) = 0;
  // Connects and logs in, ready to store.
  virtual void OpenAsync() = 0;
  // Why the last open failed, for a person: kOther when it did not.
  virtual ConnectFailure OpenFailed() const = 0;
  // Makes `dir` the directory relative paths are resolved against; fails
  // where it is missing or no directory.
  virtual void ChangeDirAsync(const std::string& dir) = 0;
  virtual void MakeDirAsync(const std::string& path) = 0;
  // Facts() then holds the answer. `path` relative to the directory changed
  // to, or absolute, as for every request.
  virtual void StatAsync(const std::string& path, RemoteFact needed) = 0;
  virtual RemoteFacts Facts() const = 0;
  // Where kListSizes is offered: DirectorySizes() then holds the sizes of
  // the files of `dir` by name, or nothing when the answer could not be
  // read.
  virtual void ListSizesAsync(const std::string& /*dir*/) {}
  virtual std::optional<std::map<std::string, int64_t>> DirectorySizes() const { return std::nullopt; }
  // Where kStatMany is offered: ManyFacts() then holds one answer per path,
  // in the order asked. A file's answer is kOutOfStep where it cannot be its
  // own; the request fails only when the connection does.
  virtual void StatManyAsync(const std::vector<std::string>& /*paths*/) {}
  virtual std::vector<RemoteFacts> ManyFacts() const { return {}; }
  virtual void PutAsync(const std::string& local_file, const std::string& path, int64_t resume_at) = 0;
  // Where kStoreMany is offered: stores every file of `files` whole, each
  // with its time where one is given, the requests of several files on
  // their way together. Each file's outcome comes through OnStored, once
  // per file and in any order; kDone only once the server holds the whole
  // file. A time the server refuses costs only the time. OnProgress
  // follows the bytes of the whole request. OnRequestDone comes last, and
  // fails only when the connection does: a file it left unreported was not
  // stored, and may be cut off on the server.
  virtual void StoreManyAsync(const std::vector<RemoteStore>& /*files*/) {}
  // The last store reached the server's file: it truncated the old one.
  virtual bool TransferAccepted() const = 0;
  // The next PutAsync writes a file that is then renamed over `target`:
  // where the protocol keeps file modes, it gets the old file's.
  virtual void SetReplaces(const std::string& /*target*/) {}
  // The request after the next one is a store: what a store needs may go
  // out ahead.
  virtual void SetStoreFollows(bool /*follows*/) {}
  // The next PutAsync reads its file from `source`, which the store
  // positions itself; the caller keeps `source` alive until the PutAsync
  // after that one. False where the protocol reads the file itself.
  virtual bool SetStoreSource(Stream* /*source*/) { return false; }
  // Over an existing `to` in one step where kRenameReplaces is offered;
  // elsewhere a server may refuse that, and the old file is left as it was.
  virtual void RenameAsync(const std::string& from, const std::string& to) = 0;
  virtual void RemoveAsync(const std::string& path) = 0;
  // kUnsupported: the server has no way to set a time.
  virtual void SetTimeAsync(const std::string& path, int64_t seconds) = 0;
  // Where kTimesAtOnce is offered, for absolute paths. The answers name no
  // file: TimeResults() holds their outcomes in the order they came, one
  // kOutOfStep where an answer belongs to no time set.
  virtual void SetTimesAsync(const std::vector<std::pair<std::string, int64_t>>& /*times*/) {}
  virtual std::vector<RemoteOutcome> TimeResults() const { return {}; }
  // The digest (OpenSSL's name, "SHA256") the server computes of a stored
  // file; empty when it offers none. Known once open.
  virtual std::string HashDigest() const { return {}; }
  // What the hash request is called on the wire, for messages ("XSHA256").
  virtual std::string HashRequestName() const { return {}; }
  // Where HashDigest() names one: Hash() then holds the server's digest in
  // lower-case hex (empty when its answer held none) and its answer.
  virtual void HashAsync(const std::string& /*path*/) {}
  struct HashAnswer {
    std::string hex{};
    std::string answer{};
  };
  virtual HashAnswer Hash() const { return {}; }
  virtual void QuitAsync() = 0;
  // Drops the connection at once; the running request ends as lost.
  virtual void AbortAsync() = 0;

  virtual bool Connected() const = 0;
};
