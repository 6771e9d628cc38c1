/*
 * Plays an upload server in memory: its sessions share one state object with the files, the
 * directories, the switches for what the server can do and a log of requests. A request usually
 * judges and changes that state inside its call, then queues its answer, which reaches
 * OnRequestDone from the event loop; a store of many files does its work in the queued event
 * instead. Connection, current directory and last answers belong to the session, so one opened
 * after a loss finds the partial file left before.
 */
#include "tests/app/fake_session.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <utility>

#include "app/file_digest.h"
#include "platform/stream.h"

namespace {

using enum RemoteOutcome;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadLocalFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Everything `source` holds from `from` on, read through it, as a store
// reads it.
std::string ReadThrough(Stream& source, int64_t from) {
  // The skip goes through the stream as well, so a source that digests what is read can account
  // for the bytes before `from`.
  source.Seek(from, SeekOrigin::Begin);
  std::string bytes;
  char buffer[4096];
  for (int64_t n; (n = source.Read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

std::string HashOf(const std::string& digest, const std::string& content) {
  Digest hash(digest);
  hash.Add(content.data(), content.size());
  return hash.Hex();
}

class FakeSession : public RemoteSession {
 public:
  explicit FakeSession(std::shared_ptr<FakeServerState> state) : state_(std::move(state)) {}
  ~FakeSession() override { alive_.reset(); }

  bool Offers(RemoteAbility ability) const override {
    switch (ability) {
      case RemoteAbility::kResume: return state_->resumes;
      case RemoteAbility::kRenameReplaces: return state_->states_rename_replaces;
      case RemoteAbility::kStoreMany: return state_->stores_many;
      default: return false;
    }
  }
  std::string ServerName() const override { return "fake:21"; }
  int TimeoutSeconds() const override { return 60; }
  void SetLogin(const std::string&, const std::string&) override {}
  void OpenAsync() override {
    connected_ = true;
    End("open", kDone);
  }
  ConnectFailure OpenFailed() const override { return ConnectFailure::kOther; }

  void ChangeDirAsync(const std::string& dir) override {
    const std::string path = Resolve(dir);
    // A failed change leaves cwd_ as it was, so later relative paths still resolve against the old
    // directory.
    if (state_->dirs.count(path) == 0) return End("cd " + path, kNotFound, "550 " + path + ": no such directory");
    cwd_ = path;
    End("cd " + path, kDone);
  }
  void MakeDirAsync(const std::string& path) override {
    state_->dirs.insert(Resolve(path));
    End("mkdir " + Resolve(path), kDone);
  }
  void StatAsync(const std::string& path, RemoteFact needed) override {
    const std::string full = Resolve(path);
    // Cleared first, so that a failed stat does not leave the facts of the file asked about
    // before.
    facts_ = {};
    if (needed == RemoteFact::kSize && !state_->tells_sizes) return End("stat " + full, kUnsupported, "502 no");
    const auto file = state_->files.find(full);
    if (file == state_->files.end()) return End("stat " + full, kNotFound, "550 " + full + ": no such file");
    facts_ = {.size = static_cast<int64_t>(file->second.content.size()), .time = file->second.time};
    End("stat " + full, kDone);
  }
  RemoteFacts Facts() const override { return facts_; }

  bool SetStoreSource(Stream* source) override {
    source_ = source;
    return true;
  }
  void PutAsync(const std::string& local_file, const std::string& path, int64_t resume_at) override {
    const std::string full = Resolve(path);
    const std::string what = "put " + full + "@" + std::to_string(resume_at);
    // The source serves one put only, even a refused one; without a new SetStoreSource the next
    // put reads the local file by name.
    Stream* source = std::exchange(source_, nullptr);
    // Stays false through the refusals below, which lets a caller tell a store turned away from
    // one cut off while its data flowed.
    accepted_ = false;
    if (resume_at > 0 && !state_->resumes) return End(what, kUnsupported, "502 no offsets");
    if (full == state_->refused_store) return End(what, kRefused, "553 " + full + ": refused");
    std::string bytes = source ? ReadThrough(*source, resume_at) : ReadLocalFile(local_file).substr(resume_at);
    FakeFile& file = state_->files[full];
    // Drops what the server holds past the offset before the new bytes are appended. With "new
    // content" cut after 4 bytes the server keeps "new "; a put resumed at 4 then adds "content".
    // An offset of 0 empties the old file.
    file.content.resize(resume_at);
    file.time = state_->clock;
    accepted_ = true;
    // The loss happens once: reading the setting resets it, even when this store turns out too
    // short to be cut. It counts the bytes of this put, not those before resume_at.
    const int64_t cut = std::exchange(state_->lose_first_store_after, -1);
    if (cut >= 0 && cut < static_cast<int64_t>(bytes.size())) {
      file.content += bytes.substr(0, cut);
      if (OnProgress) OnProgress(cut);
      connected_ = false;
      return End(what, kLost, "connection reset");
    }
    file.content += bytes;
    if (OnProgress) OnProgress(static_cast<int64_t>(bytes.size()));
    End(what, kDone);
  }
  bool TransferAccepted() const override { return accepted_; }

  void StoreManyAsync(const std::vector<RemoteStore>& files) override {
    std::string what = "put many";
    for (const RemoteStore& file : files) what += " " + file.path;
    state_->requests.push_back(what);
    // Taken once, so the request sent after the loss runs through.
    const int lose_after = std::exchange(state_->lose_many_after, -1);
    Later([this, files, lose_after] {
      for (size_t i = 0; i < files.size(); ++i) {
        // With 2 and the files b to f, b and c are stored, d is cut off and reported lost, and e
        // and f get no report at all. The default of -1 matches no index.
        if (static_cast<int>(i) == lose_after) return LoseInTheMiddleOf(files[i], i);
        if (OnStored) OnStored(i, StoreOne(files[i]));
      }
      if (OnRequestDone) OnRequestDone({});
    });
  }

  void RenameAsync(const std::string& from, const std::string& to) override {
    const std::string source = Resolve(from), target = Resolve(to);
    const std::string what = "rename " + source + " " + target;
    auto& files = state_->files;
    // The refusals return before anything moves, so both files keep their names and content.
    if (!state_->renames) return End(what, kRefused, "550 renames not allowed");
    if (files.count(source) == 0) return End(what, kNotFound, "550 no such file");
    if (files.count(target) != 0 && !state_->renames_over_files) return End(what, kRefused, "550 file exists");
    files[target] = files[source];
    files.erase(source);
    End(what, kDone);
  }
  void RemoveAsync(const std::string& path) override {
    const std::string full = Resolve(path);
    if (state_->files.erase(full) == 0) return End("remove " + full, kNotFound, "550 no such file");
    End("remove " + full, kDone);
  }
  void SetTimeAsync(const std::string& path, int64_t seconds) override {
    const std::string full = Resolve(path);
    if (!state_->sets_times) return End("time " + full, kUnsupported, "502 no");
    const auto file = state_->files.find(full);
    if (file == state_->files.end()) return End("time " + full, kNotFound, "550 no such file");
    // A server that does not keep times still answers with success; only a later stat shows that
    // the time was not taken.
    if (state_->keeps_times) file->second.time = seconds;
    End("time " + full, kDone);
  }

  std::string HashDigest() const override { return state_->hash_digest; }
  std::string HashRequestName() const override { return "HASH"; }
  void HashAsync(const std::string& path) override {
    const std::string full = Resolve(path);
    // A wrong_hash is handed out as it stands, even if it is no hash, in place of the digest of
    // the stored content.
    const std::string hex = state_->wrong_hash.empty() ? HashOf(state_->hash_digest, state_->files[full].content)
                                                       : state_->wrong_hash;
    hash_ = {.hex = hex, .answer = "213 " + hex};
    End("hash " + full, kDone);
  }
  HashAnswer Hash() const override { return hash_; }

  void QuitAsync() override {
    connected_ = false;
    End("quit", kDone);
  }
  // Gives no answer of its own; one already queued still arrives.
  void AbortAsync() override { connected_ = false; }
  bool Connected() const override { return connected_; }

 private:
  std::string Resolve(const std::string& path) const {
    if (!path.empty() && path[0] == '/') return path;
    // The root is left out of the join, so "a" in "/" becomes "/a" and not "//a".
    return (cwd_ == "/" ? "" : cwd_) + "/" + path;
  }

  // Every request ends from the event loop, never inside its call.
  void End(const std::string& what, RemoteOutcome outcome, const std::string& said = {}) {
    // Logged during the call and whatever the outcome, so refused requests are found in the log
    // too.
    state_->requests.push_back(what);
    Later([this, outcome, said] {
      if (OnRequestDone) OnRequestDone({.outcome = outcome, .said = said});
    });
  }
  void Later(std::function<void()> event) {
    // The timer is tied to the application and can fire after the session is destroyed. The event
    // uses the session, so it runs only while alive_ still exists.
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, QCoreApplication::instance(), [alive, event = std::move(event)] {
      if (!alive.expired()) event();
    });
  }

  // The path is used as given, without Resolve, so it must be absolute to match the keys of the
  // other requests. The time sent along counts only if the server both sets and keeps times;
  // otherwise the file gets the server's clock.
  RemoteResult StoreOne(const RemoteStore& store) {
    if (store.path == state_->refused_store) return {.outcome = kRefused, .said = "553 " + store.path + ": refused"};
    const bool time_kept = store.time >= 0 && state_->sets_times && state_->keeps_times;
    state_->files[store.path] = {ReadLocalFile(store.local_file), time_kept ? store.time : state_->clock};
    return {};
  }

  void LoseInTheMiddleOf(const RemoteStore& store, size_t index) {
    const std::string content = ReadLocalFile(store.local_file);
    // Half the content stays behind, rounded down: 105 of 211 bytes.
    state_->files[store.path] = {content.substr(0, content.size() / 2), state_->clock};
    // Marked as gone before the callbacks, so they already see Connected() as false; the file's
    // own result comes before the end of the request.
    connected_ = false;
    if (OnStored) OnStored(index, {.outcome = kLost, .said = "connection reset"});
    if (OnRequestDone) OnRequestDone({.outcome = kLost, .said = "connection reset"});
  }

  std::shared_ptr<FakeServerState> state_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool connected_ = false;
  bool accepted_ = false;
  std::string cwd_ = "/";
  RemoteFacts facts_;
  Stream* source_ = nullptr;
  HashAnswer hash_;
};

}  // namespace

std::unique_ptr<RemoteSession> FakeServer::NewSession() { return std::make_unique<FakeSession>(state_); }
