#pragma once
// The parts of a batch run, shared by the files that define its steps: the
// connections and what each is doing (batch_run.cpp), the entries' way
// through the queue (batch_entries.cpp), the comparison with the server's
// copy (batch_compare.cpp) and the store with its checks and publishing
// (batch_store.cpp), and the store of many files in one request
// (batch_store_many.cpp).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/batch_options.h"
#include "app/batch_report.h"
#include "app/publish_plan.h"
#include "app/digesting_source.h"
#include "app/session_log.h"
#include "app/upload_queue.h"
#include "model/config_data.h"
#include "model/config_header.h"
#include "model/remote_server.h"
#include "model/remote_session.h"
#include "platform/tick_count.h"

namespace batch {

using Clock = std::chrono::steady_clock;

// Questions about the files ahead asked in one go, each answer paired with its file:
// enough that a round trip serves many files, few enough that answers for
// files another connection takes first are not much wasted.
inline constexpr size_t kQuestionsAtOnce = 32;

// The times of uploaded files set in one go. Each go costs a few round trips
// between two stores, so it waits for many files; a run cut short leaves
// those files with the server's own time, and they go again on the next
// --only-changed run, nothing worse.
inline constexpr size_t kTimesAtOnce = 128;

// The files stored in one request, at most: enough that its round trips
// serve many files, few enough that a lost connection sends little again
// and leaves other connections files to take.
inline constexpr size_t kStoresAtOnce = 64;
inline constexpr int64_t kBytesStoredAtOnce = 8 * 1024 * 1024;

// Whether the server sets a file's modification time as asked. None: it
// cannot, or it takes the request and keeps its own time, as a read-back
// showed.
enum class TimeSetter { Unknown, Works, None };

enum class Step {
  Idle,
  Connect,
  Reconnecting,  // waiting out the pause before the next log-in
  Waiting,       // for an entry: every one left waits for its pause or its path
  ChangeDir,
  MakeDir,
  ListDir,   // the sizes of the files of the entry's directory
  StatMany,  // questions about this and the next files, at once
  StatSize,
  StatTime,
  ResumeSize,
  Put,
  StoreMany,  // the current entry's file with those of the entries it took along
  VerifySize,
  VerifyHash,
  Publish,  // a step of the upload taking the old file's place
  SetTime,
  Restore,  // the old file of a failed entry back from aside
  ReadTime,  // of a file whose time was just set: whether the server kept it
  SetTimes,  // of the files uploaded before, at once
  Cleanup,
  Quit,
  Finished
};

// Requests beyond the basic ones that a server may not know.
// AtOnce: questions about many files sent together, which the server does
// not know or got out of step over.
enum class Extra { Listing, Size, Time, Resume, AtOnce };

// Whether a failure may be tried again: decided from the request's result,
// or known to the step that found it.
enum class Retry { ByResult, Allowed, Never };

// What one listing told about a server directory.
struct DirectorySizes {
  bool known = false;  // answered, and the answer was a listing
  std::map<std::string, int64_t> sizes;
};

// What a single question told about a server file: `value` the size in bytes
// or the time in seconds since 1970, -1 when the answer gives none; `said`
// the server's words for a failure.
struct FileAnswer {
  RemoteOutcome outcome = RemoteOutcome::kDone;
  int64_t value = -1;
  std::string said{};
};

// What the server said about an entry's file, asked ahead of its turn.
struct ServerFacts {
  bool pending = true;  // the answers are still on their way
  std::optional<FileAnswer> size;
  std::optional<FileAnswer> time;
};

// The names an upload with --atomic uses beside its own: its temporary file,
// and the old file's while the new one takes its place. In the target's
// directory, so a rename never crosses a file system; starting with a dot,
// which web servers do not serve; with the run's mark, so two runs for one
// file never write one temporary file.
inline std::string TemporaryName(const std::string& name, const std::string& run) {
  return "." + name + "." + run + ".selvaron-part";
}
inline std::string AsideName(const std::string& name, const std::string& run) {
  return "." + name + "." + run + ".selvaron-old";
}

// `name` in the entry's server directory.
inline std::string BesideEntry(const UploadEntry& entry, const std::string& name) {
  UploadEntry beside = entry;
  beside.name = name;
  return beside.ServerPath();
}

// What a connection is doing for the entry it has taken; replaced whole when
// it takes the next one.
struct Job {
  std::optional<size_t> entry;
  std::vector<std::string> mkd_levels;
  size_t mkd_next = 0;
  bool mkdir_tried = false;
  std::optional<PublishPlan> publish;  // with --atomic, once the upload arrived whole
  bool probing_time = false;     // a time set only to learn how the server keeps times
  int64_t server_time = -1;      // the server copy's time, while it is compared
  int64_t progress = 0;          // bytes of the current store sent so far
  bool resuming = false;         // the store continues a file cut off before
  std::string verified;           // what --verify compared, for the result line
  std::optional<size_t> cleanup;  // the entry whose temporary file is being removed
  std::string time_path;          // the file whose time is being set
  int64_t time_value = -1;        // and the time it is set to
  // The entries whose files were asked about at once, in the order asked.
  std::vector<size_t> questions;
  // The entries stored in one request, the current one first (`entry` is
  // then empty), in the order given; which the session has told of; and
  // the bytes of those stored, counted in the tally already.
  struct Together {
    std::vector<size_t> entries;
    std::vector<bool> told;
    int64_t stored_bytes = 0;
  } together;
};

// One connection of the run and the job it is doing.
struct Worker {
  // The file the last store read, with its digest; the session may point to
  // it until its next store, so it goes only when it is replaced, or after
  // the session.
  std::unique_ptr<DigestingSource> store_source;
  std::unique_ptr<RemoteSession> session;
  int number = 0;  // from 1, as the log names it
  Step step = Step::Idle;
  bool cwd_known = false;
  std::string cwd;
  int failed_logins = 0;  // in a row
  Clock::time_point resume_at{};
  uint32_t last_activity = GetTickCount();  // the idle check's clock
  Job job;
  // Uploaded files (absolute paths) whose times are set at once later.
  std::vector<std::pair<std::string, int64_t>> times_due;
  bool dropped_out_of_step = false;  // the server's confusion, not the network, ended the connection
};

class BatchRun {
 public:
  BatchRun(const BatchOptions& options, const CONFIG_LIST& list, const BatchStreams& streams, SessionLog& log,
           std::unique_ptr<RemoteServer> server);
  int Run();

 private:
  // Connections
  void AddWorker(int number);
  void LearnWhatTheServerLacks(const RemoteSession& session);
  TrustAnswer TrustServer(const TrustQuestion& question);
  void WarnTrustOpenToOthers(TrustQuestion::Kind kind, const std::vector<std::string>& places);
  void ExplainUntrustedCertificate();
  bool AllFinished() const;
  void Start(Worker& w, Step step, const std::function<void()>& request);
  void CheckIdle();
  void Tick();
  void Done(Worker& w, const RemoteResult& result);
  void Connect(Worker& w);
  void Connected(Worker& w, const RemoteResult& result);
  void Reopen(Worker& w, Clock::time_point when);
  void ConnectionLost(Worker& w, const std::string& why);
  int ReconnectLimit() const;
  void ConnectionNote(const std::string& text);
  void RepeatAfterSetback(Worker& w);
  bool TakeQuickRepeat();
  bool WorkLeft() const;

  // Entries
  void Next(Worker& w);
  void StartEntry(Worker& w, size_t index);
  void ChangeDirDone(Worker& w, const RemoteResult& result);
  void NextMakeDir(Worker& w);
  void AfterChangeDir(Worker& w);
  void ListDirDone(Worker& w, const RemoteResult& result);
  void CompareWithServer(Worker& w);
  void AskSize(Worker& w);
  void AskTime(Worker& w);
  enum class Fact { Size, Time };
  const FileAnswer* KnownAnswer(size_t index, Fact fact) const;
  bool AskAhead(Worker& w);
  void AddQuestion(Worker& w, size_t index, std::vector<std::string>& paths, std::set<std::string>& names);
  bool OutOfStep(Worker& w, const std::vector<RemoteFacts>& answers);
  void AnswersCame(Worker& w, const RemoteResult& result);
  void ForgetQuestions(Worker& w);
  void SizeDone(Worker& w, const RemoteResult& result);
  void SizeKnown(Worker& w, const FileAnswer& answer);
  bool TimeDecides(const UploadEntry& entry, const FileAnswer& size) const;
  void TimeDone(Worker& w, const RemoteResult& result);
  void TimeKnown(Worker& w, const FileAnswer& answer);
  void DecideByTime(Worker& w);
  void UploadUnanswered(Worker& w, const RemoteResult& result, Extra asked);
  void FailOnReply(Worker& w, const RemoteResult& result);
  void Upload(Worker& w);
  void ResumeSizeDone(Worker& w, const RemoteResult& result);
  void Store(Worker& w, int64_t resume_at);
  void PutDone(Worker& w, const RemoteResult& result);
  bool StoresTogether(const Worker& w, const UploadEntry& entry) const;
  bool StoreWithFollowers(Worker& w);
  std::vector<size_t> TakeFollowers(const Worker& w, const UploadEntry& first);
  void StoreMany(Worker& w, const std::vector<size_t>& entries);
  void Stored(Worker& w, size_t i, const RemoteResult& result);
  void StoreManyDone(Worker& w, const RemoteResult& result);
  static std::vector<size_t> Untold(const Job& job);
  bool StoreFollows(const Worker& w, const UploadEntry& entry) const;
  bool TimeFollows(const UploadEntry& entry) const;
  bool TimesAtOnce(const Worker& w) const;
  void SetDueTimes(Worker& w);
  void DueTimesSet(Worker& w);
  bool NextGoesStraightToStore(const UploadEntry& entry) const;
  std::optional<size_t> NextStraightToStore(const UploadEntry& entry, Clock::time_point now) const;
  bool GoesStraightToStore(size_t index) const;
  void RepeatStore(Worker& w);
  void HandStoreSource(Worker& w, const UploadEntry& entry);
  bool StillTheFileStored(UploadEntry& entry) const;
  void VerifySizeDone(Worker& w, const RemoteResult& result);
  void VerifyHashDone(Worker& w, const RemoteResult& result);
  void Publish(Worker& w);
  void NextPublishStep(Worker& w);
  void PublishStepDone(Worker& w, const RemoteResult& result);
  void SetTimeOrFinish(Worker& w);
  void SetTime(Worker& w, const std::string& path, int64_t seconds);
  void TimeSet(Worker& w, const RemoteResult& result);
  void StartCleanup(Worker& w);
  void RestoreDone(Worker& w, const RemoteResult& result);
  void TimeRead(Worker& w, const RemoteResult& result);
  void EndTimeSetting(Worker& w, const RemoteResult& result);
  void CleanupDone(Worker& w, const RemoteResult& result);
  void Uploaded(Worker& w);
  void CountUploaded(const UploadEntry& entry, const std::string& verified);
  void FinishEntry(Worker& w);
  void FailEntry(Worker& w, const std::string& why, RemoteOutcome outcome, Retry retry);
  void RetryOrFail(size_t index, const std::string& why, RemoteOutcome outcome, Retry retry, bool lost);
  void Fail(const UploadEntry& entry, const std::string& why);
  void Line(const char* status, const UploadEntry& entry, const std::string& why);
  void DrawProgress(bool force);

  UploadEntry& Current(Worker& w) { return queue_[*w.job.entry]; }
  std::string StoreName(const UploadEntry& entry) const {
    return options_.atomic ? TemporaryName(entry.name, run_mark_) : entry.name;
  }
  std::string TemporaryPath(const UploadEntry& entry) const {
    return BesideEntry(entry, TemporaryName(entry.name, run_mark_));
  }
  std::string AsidePath(const UploadEntry& entry) const { return BesideEntry(entry, AsideName(entry.name, run_mark_)); }
  std::string NameFrom(const Worker& w, const UploadEntry& entry) const;
  static std::vector<std::string> Levels(const std::string& dir);

  const BatchOptions& options_;
  const std::string run_mark_;  // in this run's temporary names
  SessionLog& log_;
  BatchTally tally_;
  BatchReport report_;
  UploadQueue queue_;
  std::vector<std::unique_ptr<Worker>> workers_;
  // Failed entries whose temporary file is still to be removed; their server
  // path stays taken until then, so no later upload's file is removed.
  std::vector<size_t> cleanups_;
  bool logged_in_once_ = false;
  std::string login_failure_ = "cannot connect";
  std::unique_ptr<RemoteServer> server_;
  TlsCertificate untrusted_;  // the last certificate refused, for the explanation
  std::optional<std::string> untrusted_kept_;  // the fingerprint kept for the server then
  std::optional<HostKeyInfo> untrusted_key_;  // the last host key refused
  bool known_hosts_warned_ = false;
  std::string lost_reason_ = "not uploaded: every connection was lost";
  std::set<Extra> lacking_;  // not known to this server: not asked again
  bool Lacks(Extra extra) const { return lacking_.count(extra) != 0; }
  // What connections that gave up said before any log-in succeeded: said
  // once one does, or replaced by the one reason the run could not start.
  std::vector<std::string> early_notes_;
  std::map<std::string, DirectorySizes> directories_;
  std::map<size_t, ServerFacts> facts_;  // by entry
  TimeSetter time_setter_ = TimeSetter::Unknown;
  // Whether a time set has been read back this run (or is being read back):
  // a server may take the command and keep its own time.
  bool times_checked_ = false;
  size_t quick_repeats_ = 0;       // entries and connections taken again at once after replies out of step
};

}  // namespace batch
