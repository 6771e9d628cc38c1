#include "app/batch_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/batch_listing.h"
#include "app/batch_report.h"
#include "app/certificate_explanation.h"
#include "app/file_digest.h"
#include "app/retry_policy.h"
#include "app/server_features.h"
#include "app/session_log.h"
#include "app/terminal_text.h"
#include "app/upload_queue.h"
#include "ftp/ftp_client.h"
#include "model/certificate_trust.h"
#include "model/client_reply.h"
#include "model/client_setup.h"
#include "model/known_hosts.h"
#include "model/text_field.h"
#include "platform/event_pump.h"
#include "platform/file_system.h"
#include "platform/tick_count.h"

namespace {

using Clock = std::chrono::steady_clock;

// A STAT listing longer than this is not worth keeping: SIZE answers for
// each file instead.
constexpr size_t kMaxListingLines = 20000;
constexpr size_t kMaxListingBytes = 4 * 1024 * 1024;

// Whether the server offers a command to set a file's modification time.
enum class TimeSetter { Unknown, Mfmt, MdtmSet, None };

enum class Step {
  Idle,
  Connect,
  Reconnecting,  // waiting out the pause before the next log-in
  Waiting,       // for an entry: every one left waits for its pause or its path
  Type,
  Feat,
  Cwd,
  Mkd,
  Stat,
  Size,
  Mdtm,
  ResumeSize,
  Put,
  VerifySize,
  VerifyHash,
  Rename,
  DeleteTarget,
  Mfmt,
  MdtmSet,
  Cleanup,
  Quit,
  Finished
};

// Whether a failure may be tried again: decided from the request's result,
// or known to the step that found it.
enum class Retry { ByResult, Allowed, Never };

// What one STAT told about a server directory.
struct DirectorySizes {
  bool known = false;  // answered, and the answer was a listing
  std::map<std::string, int64_t> sizes;
};

bool NotImplemented(int code) { return code == 500 || code == 502 || code == 504; }

// The temporary name of an upload with --atomic: in the target's directory,
// so the rename never crosses a file system, and starting with a dot, which
// web servers do not serve.
std::string TemporaryName(const std::string& name) { return "." + name + ".selvaron-part"; }

std::string TemporaryPath(const UploadEntry& entry) {
  UploadEntry temporary = entry;
  temporary.name = TemporaryName(entry.name);
  return temporary.ServerPath();
}

// What a connection is doing for the entry it has taken; replaced whole when
// it takes the next one.
struct Job {
  std::optional<size_t> entry;
  std::vector<std::string> mkd_levels;
  size_t mkd_next = 0;
  bool mkdir_tried = false;
  bool target_deleted = false;   // for a rename the server refused over the old file
  bool probing_time = false;     // a time-setting command sent only to learn the server's way
  int64_t server_time = -1;      // the server copy's time, while it is compared
  int64_t progress = 0;          // bytes of the current store sent so far
  bool store_accepted = false;   // the server answered the store with 1xx
  bool resuming = false;         // the store began with REST
  std::optional<size_t> cleanup;  // the entry whose temporary file is being removed
};

// One connection of the run and the job it is doing.
struct Worker {
  TFtpClient client;
  int number = 0;  // from 1, as the log names it
  Step step = Step::Idle;
  bool cwd_known = false;
  std::string cwd;
  int failed_logins = 0;  // in a row
  Clock::time_point resume_at{};
  uint32_t last_activity = GetTickCount();  // the idle check's clock
  std::vector<std::string> reply_lines;  // of a running STAT or FEAT
  size_t reply_bytes = 0;
  bool reply_overflow = false;
  Job job;
};

class BatchRun {
 public:
  BatchRun(const BatchOptions& options, const CONFIG_HEADER& settings, const CONFIG_LIST& list,
           const BatchStreams& streams, SessionLog& log);
  int Run();

 private:
  // Connections
  void AddWorker(int number);
  TlsTrust CertificateTrust(const TlsCertificate& certificate);
  void ExplainUntrustedCertificate();
  bool AllFinished() const;
  void Start(Worker& w, Step step, void (TCustomFtpCli::*request)());
  void CheckIdle();
  void Tick();
  void Done(Worker& w, uint16_t error);
  void Connect(Worker& w);
  void Connected(Worker& w, uint16_t error);
  void AfterLogIn(Worker& w);
  void FeaturesDone(Worker& w);
  void ConnectionLost(Worker& w, const std::string& why);
  int ReconnectLimit() const;
  void ConnectionNote(const std::string& text);
  bool WorkLeft() const;

  // Entries
  void Next(Worker& w);
  void StartEntry(Worker& w, size_t index);
  void CwdDone(Worker& w, uint16_t error);
  void NextMkd(Worker& w);
  void AfterCwd(Worker& w);
  void StatDone(Worker& w, uint16_t error);
  void CompareWithServer(Worker& w);
  void SizeDone(Worker& w, uint16_t error);
  void MdtmDone(Worker& w, uint16_t error);
  void DecideByTime(Worker& w);
  void UploadUnanswered(Worker& w, uint16_t error, bool& server_lacks_command);
  void Upload(Worker& w);
  void ResumeSizeDone(Worker& w, uint16_t error);
  void Store(Worker& w, int64_t resume_at);
  void PutDone(Worker& w, uint16_t error);
  void VerifySizeDone(Worker& w, uint16_t error);
  void VerifyHashDone(Worker& w, uint16_t error);
  void Publish(Worker& w);
  void RenameDone(Worker& w, uint16_t error);
  void DeleteTargetDone(Worker& w, uint16_t error);
  void SetTimeOrFinish(Worker& w);
  void SetTime(Worker& w, Step step, int64_t seconds);
  void TimeSet(Worker& w, Step step, uint16_t error);
  void CleanupDone(Worker& w);
  void Uploaded(Worker& w);
  void FinishEntry(Worker& w);
  void FailEntry(Worker& w, const std::string& why, uint16_t error, Retry retry);
  void Fail(const UploadEntry& entry, const std::string& why);
  void Line(const char* status, const UploadEntry& entry, const std::string& why);
  void DrawProgress(bool force);

  UploadEntry& Current(Worker& w) { return queue_[*w.job.entry]; }
  std::string StoreName(const UploadEntry& entry) const {
    return options_.atomic ? TemporaryName(entry.name) : entry.name;
  }
  void SetName(Worker& w);
  static std::vector<std::string> Levels(const std::string& dir);

  const BatchOptions& options_;
  const CONFIG_HEADER& settings_;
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
  ServerAddress server_;
  TlsCertificate untrusted_;  // the last certificate refused, for the explanation
  std::optional<std::string> untrusted_kept_;  // the fingerprint kept for the server then
  bool known_hosts_warned_ = false;
  std::string lost_reason_ = "not uploaded: every connection was lost";
  bool lacks_size_ = false, lacks_mdtm_ = false, lacks_stat_ = false, lacks_rest_ = false;
  // What connections that gave up said before any log-in succeeded: said
  // once one does, or replaced by the one reason the run could not start.
  std::vector<std::string> early_notes_;
  std::map<std::string, DirectorySizes> directories_;
  TimeSetter time_setter_ = TimeSetter::Unknown;
  std::optional<ServerFeatures> features_;
};

std::vector<UploadEntry> MarkedEntries(const CONFIG_LIST& list, const std::function<void(const UploadEntry&)>& skipped) {
  std::vector<UploadEntry> entries;
  for (const CONFIG_DATA& record : list) {
    UploadEntry entry;
    entry.server_dir = FieldText(record.server_dir);
    entry.local_file = FieldText(record.local_file);
    entry.name = ExtractFileName(entry.local_file);
    if (record.marked == 0) {
      skipped(entry);
      continue;
    }
    struct stat st {};
    if (::stat(entry.local_file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      entry.size = st.st_size;
      entry.mtime = st.st_mtime;
    }
    entries.push_back(entry);
  }
  return entries;
}

BatchRun::BatchRun(const BatchOptions& options, const CONFIG_HEADER& settings, const CONFIG_LIST& list,
                   const BatchStreams& streams, SessionLog& log)
    : options_(options),
      settings_(settings),
      log_(log),
      report_(streams, options.quiet, &log),
      queue_(MarkedEntries(list, [&](const UploadEntry& entry) {
        if (options.verbose) report_.Line("skipped", entry.ServerPath(), entry.local_file, "");
      })) {
  int64_t total_bytes = 0;
  for (size_t i = 0; i < queue_.size(); ++i) total_bytes += std::max<int64_t>(0, queue_[i].size);
  report_.SetTotals(queue_.size(), total_bytes);
}

int BatchRun::Run() {
  const int count = std::max(1, std::min<int>(options_.parallel, static_cast<int>(queue_.size())));
  for (int i = 0; i < count; ++i) AddWorker(i + 1);
  for (auto& w : workers_) Connect(*w);
  while (!AllFinished()) {
    WaitForMessages(100);
    CheckIdle();
    Tick();
    DrawProgress(false);
  }
  report_.ClearProgress();
  // Entries no connection was left to take.
  for (size_t index : queue_.TakeAllWaiting()) {
    if (logged_in_once_) Fail(queue_[index], lost_reason_);
  }
  for (size_t index : cleanups_) report_.Note("left the temporary file " + TemporaryPath(queue_[index]) + " on the server");
  if (!logged_in_once_) {
    report_.Note(login_failure_);
    ExplainUntrustedCertificate();
    return kBatchExitCouldNotRun;
  }
  report_.Summary(tally_, options_.dry_run);
  return tally_.failed > 0 ? kBatchExitSomeFailed : kBatchExitOk;
}

// ---- Connections ----------------------------------------------------------

void BatchRun::AddWorker(int number) {
  auto worker = std::make_unique<Worker>();
  Worker* w = worker.get();
  w->number = number;
  server_ = SetUpClient(w->client, settings_);
  w->client.OnCertificateCheck = [this](TCustomFtpCli*, const TlsCertificate& certificate, TlsTrust& trust) {
    trust = CertificateTrust(certificate);
  };
  w->client.OnRequestDone = [this, w](TCustomFtpCli*, TFtpRequest, uint16_t error) { Done(*w, error); };
  w->client.OnResponse = [w](TCustomFtpCli*) {
    const std::string& line = w->client.LastResponse();
    if (w->step == Step::Put && !line.empty() && line[0] == '1') w->job.store_accepted = true;
    if (w->step != Step::Stat && w->step != Step::Feat) return;
    w->reply_bytes += line.size();
    w->reply_overflow = w->reply_overflow || w->reply_lines.size() >= kMaxListingLines ||
                        w->reply_bytes > kMaxListingBytes;
    if (!w->reply_overflow) w->reply_lines.push_back(line);
  };
  w->client.OnProgress = [w](TCustomFtpCli*, int64_t bytes, bool&) {
    w->job.progress = bytes;
    w->last_activity = GetTickCount();
  };
  if (log_.IsOpen())
    w->client.OnDisplay = [this, w](TCustomFtpCli*, std::string& line) { log_.Connection(w->number, line); };
  workers_.push_back(std::move(worker));
}

// As in the windows: a certificate kept in the known hosts passes; any
// other the system does not trust passes only when named on the command
// line, since nobody is there to be asked.
TlsTrust BatchRun::CertificateTrust(const TlsCertificate& certificate) {
  const KnownHosts known_hosts(DefaultKnownHostsPath());
  const auto named = [this](const TlsCertificate& c, bool) {
    const auto& trusted = options_.trusted_fingerprints;
    return std::find(trusted.begin(), trusted.end(), c.fingerprint) != trusted.end() ? TlsTrust::kOnce
                                                                                     : TlsTrust::kCancel;
  };
  const TrustDecision decision =
      DecideCertificateTrust(server_.host, PortNumber(server_), certificate, known_hosts, named);
  if (!known_hosts_warned_) {
    known_hosts_warned_ = true;
    for (const std::string& line : WarnKnownHostsOpenToOthers(decision.open_to_others)) report_.Note(line);
  }
  if (decision.Accepted()) return TlsTrust::kOnce;
  untrusted_ = certificate;
  untrusted_kept_ = decision.kept_fingerprint;
  return TlsTrust::kCancel;
}

void BatchRun::ExplainUntrustedCertificate() {
  if (untrusted_.fingerprint.empty()) return;
  for (const std::string& line : ExplainRefusedCertificate(untrusted_, untrusted_kept_)) report_.Note(line);
}

bool BatchRun::AllFinished() const {
  return std::all_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->step == Step::Finished; });
}

// Starts a request of `w`'s client; a request the client refuses ends the
// worker's current entry as failed.
void BatchRun::Start(Worker& w, Step step, void (TCustomFtpCli::*request)()) {
  w.step = step;
  w.last_activity = GetTickCount();
  try {
    (w.client.*request)();
  } catch (const std::exception& e) {
    w.step = Step::Idle;
    if (step == Step::Connect) {
      if (!logged_in_once_) login_failure_ = std::string("cannot connect: ") + e.what();
      w.step = Step::Finished;
    } else if (step == Step::Quit) {
      w.step = Step::Finished;
    } else if (w.job.entry) {
      FailEntry(w, e.what(), 0, Retry::Never);
    } else {
      Next(w);
    }
  }
}

// A connection that went quiet for the client's time limit is cut off; its
// request then fails as any other.
void BatchRun::CheckIdle() {
  const int64_t seconds = std::max(1, static_cast<int>(workers_.front()->client.Timeout()));
  const auto limit = static_cast<uint32_t>(std::min<int64_t>(seconds * 1000, INT32_MAX));
  const uint32_t now = GetTickCount();
  for (auto& w : workers_) {
    if (w->step == Step::Finished || w->step == Step::Idle || w->step == Step::Waiting ||
        w->step == Step::Reconnecting)
      continue;
    if (TickIsPast(now, w->last_activity + limit)) {
      w->last_activity = now;
      w->client.AbortAsync();
    }
  }
}

// Connections waiting for a pause to pass or for an entry to become free.
void BatchRun::Tick() {
  const auto now = Clock::now();
  for (auto& w : workers_) {
    if (w->step == Step::Waiting) {
      Next(*w);
    } else if (w->step == Step::Reconnecting) {
      if (!WorkLeft())
        w->step = Step::Finished;
      else if (now >= w->resume_at)
        Connect(*w);
    }
  }
}

void BatchRun::Done(Worker& w, uint16_t error) {
  w.last_activity = GetTickCount();
  const Step step = w.step;
  w.step = Step::Idle;
  switch (step) {
    case Step::Connect: return Connected(w, error);
    // A server without binary mode may still take the files.
    case Step::Type: return AfterLogIn(w);
    case Step::Feat: return FeaturesDone(w);
    case Step::Cwd: return CwdDone(w, error);
    case Step::Mkd:
      // An existing level answers with an error too; the CWD that follows
      // tells whether the directory is there.
      if (!w.client.Connected()) return FailEntry(w, FailureReplyOf(w.client), error, Retry::ByResult);
      return NextMkd(w);
    case Step::Stat: return StatDone(w, error);
    case Step::Size: return SizeDone(w, error);
    case Step::Mdtm: return MdtmDone(w, error);
    case Step::ResumeSize: return ResumeSizeDone(w, error);
    case Step::Put: return PutDone(w, error);
    case Step::VerifySize: return VerifySizeDone(w, error);
    case Step::VerifyHash: return VerifyHashDone(w, error);
    case Step::Rename: return RenameDone(w, error);
    case Step::DeleteTarget: return DeleteTargetDone(w, error);
    case Step::Mfmt:
    case Step::MdtmSet: return TimeSet(w, step, error);
    case Step::Cleanup: return CleanupDone(w);
    case Step::Quit:
    case Step::Finished: w.step = Step::Finished; return;
    case Step::Idle:
    case Step::Waiting:
    case Step::Reconnecting: return;
  }
}

void BatchRun::Connect(Worker& w) {
  w.cwd_known = false;
  w.job = Job{};
  Start(w, Step::Connect, &TCustomFtpCli::ConnectAsync);
}

// A connection that cannot log in leaves the entries to the others; it tries
// again after a pause while the failure may pass and work is left.
void BatchRun::Connected(Worker& w, uint16_t error) {
  if (error == 0) {
    w.failed_logins = 0;
    logged_in_once_ = true;
    for (const std::string& note : std::exchange(early_notes_, {})) report_.Note(note);
    if (options_.dry_run) return Next(w);
    Start(w, Step::Type, &TCustomFtpCli::TypeBinaryAsync);
    return;
  }
  const std::string why = FailureReplyOf(w.client, true);
  const std::string host = w.client.HostName() + ":" + w.client.Port();
  if (!logged_in_once_) login_failure_ = "cannot connect or log in to " + host + ": " + why;
  w.client.AbortAsync();
  const bool transient = IsTransientFailure(error, true, logged_in_once_);
  if (transient && ++w.failed_logins <= ReconnectLimit() && WorkLeft()) {
    const auto pause = RetryPause(w.failed_logins);
    ConnectionNote("connection " + std::to_string(w.number) + " to " + host + " failed (" + why + "); attempt " +
                 std::to_string(w.failed_logins + 1) + " of " + std::to_string(ReconnectLimit() + 1) + " in " +
                 std::to_string(pause.count() / 1000) + " s");
    w.resume_at = Clock::now() + pause;
    w.step = Step::Reconnecting;
    return;
  }
  ConnectionNote("connection " + std::to_string(w.number) + " to " + host + " failed: " + why);
  lost_reason_ = "not uploaded: no connection was left (" + why + ")";
  w.step = Step::Finished;
}

// The hash a verified upload is checked with comes from FEAT, asked once
// per run.
void BatchRun::AfterLogIn(Worker& w) {
  if (options_.verify && !features_) {
    w.reply_lines.clear();
    w.reply_bytes = 0;
    w.reply_overflow = false;
    w.client.SetLocalFileName("FEAT");
    return Start(w, Step::Feat, &TCustomFtpCli::QuoteAsync);
  }
  Next(w);
}

void BatchRun::FeaturesDone(Worker& w) {
  if (!w.client.Connected()) return ConnectionLost(w, FailureReplyOf(w.client));
  features_ = ParseFeatures(w.reply_lines);
  Next(w);
}

void BatchRun::ConnectionLost(Worker& w, const std::string& why) {
  w.client.AbortAsync();
  w.cwd_known = false;
  w.job = Job{};
  if (!WorkLeft() || ReconnectLimit() == 0) {
    lost_reason_ = "not uploaded: the connection was lost (" + why + ")";
    w.step = Step::Finished;
    return;
  }
  const auto pause = RetryPause(++w.failed_logins);
  report_.Note("connection " + std::to_string(w.number) + " lost (" + why + "); logging in again in " +
               std::to_string(pause.count() / 1000) + " s (retry " + std::to_string(w.failed_logins) + " of " +
               std::to_string(ReconnectLimit()) + ")");
  w.resume_at = Clock::now() + pause;
  w.step = Step::Reconnecting;
}

// Connections are opened again as often as files are retried; once more
// at least while a temporary file waits to be removed.
int BatchRun::ReconnectLimit() const { return std::max(options_.retries, cleanups_.empty() ? 0 : 1); }

void BatchRun::ConnectionNote(const std::string& text) {
  if (logged_in_once_)
    report_.Note(text);
  else
    early_notes_.push_back(text);
}

bool BatchRun::WorkLeft() const { return queue_.Waiting() || !cleanups_.empty(); }

// ---- Entries --------------------------------------------------------------

// Takes the next entry that may go now, a temporary file to remove, or ends
// the connection when nothing is left.
void BatchRun::Next(Worker& w) {
  w.job = Job{};
  w.step = Step::Idle;
  if (!w.client.Connected()) return ConnectionLost(w, "connection closed");
  if (!cleanups_.empty()) {
    w.job.cleanup = cleanups_.back();
    cleanups_.pop_back();
    w.client.SetHostFileName(TemporaryPath(queue_[*w.job.cleanup]));
    return Start(w, Step::Cleanup, &TCustomFtpCli::DeleAsync);
  }
  for (;;) {
    const std::optional<size_t> index = queue_.Take(Clock::now());
    if (!index) break;
    const UploadEntry& entry = queue_[*index];
    if (entry.size < 0) {
      Fail(entry, "cannot read the local file " + entry.local_file);
      queue_.Finish(*index);
      continue;
    }
    if (entry.server_dir.empty()) {
      Fail(entry, "no server directory");
      queue_.Finish(*index);
      continue;
    }
    return StartEntry(w, *index);
  }
  if (queue_.Waiting()) {
    w.step = Step::Waiting;
    return;
  }
  if (w.client.Connected())
    Start(w, Step::Quit, &TCustomFtpCli::QuitAsync);
  else
    w.step = Step::Finished;
}

void BatchRun::StartEntry(Worker& w, size_t index) {
  w.job.entry = index;
  const UploadEntry& entry = queue_[index];
  // A dry run sends nothing but what the comparison needs, so it never
  // changes directory: the comparison names the whole path.
  if (options_.dry_run || (w.cwd_known && w.cwd == entry.server_dir)) return AfterCwd(w);
  w.client.SetHostDirName(entry.server_dir);
  Start(w, Step::Cwd, &TCustomFtpCli::CwdAsync);
}

void BatchRun::CwdDone(Worker& w, uint16_t error) {
  if (error == 0) {
    w.cwd = Current(w).server_dir;
    w.cwd_known = true;
    return AfterCwd(w);
  }
  w.cwd_known = false;
  if (w.client.Connected() && options_.mkdir && !w.job.mkdir_tried) {
    w.job.mkdir_tried = true;
    w.job.mkd_levels = Levels(Current(w).server_dir);
    w.job.mkd_next = 0;
    return NextMkd(w);
  }
  FailEntry(w, "cannot change to the server directory: " + FailureReplyOf(w.client), error, Retry::ByResult);
}

std::vector<std::string> BatchRun::Levels(const std::string& dir) {
  std::vector<std::string> levels;
  for (size_t pos = 0; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || (dir[pos] == '/' && pos > 0)) {
      const std::string level = dir.substr(0, pos);
      if (!level.empty() && level != "/" && level.back() != '/' && (levels.empty() || levels.back() != level))
        levels.push_back(level);
    }
  }
  return levels;
}

void BatchRun::NextMkd(Worker& w) {
  if (w.job.mkd_next < w.job.mkd_levels.size()) {
    w.client.SetHostFileName(w.job.mkd_levels[w.job.mkd_next++]);
    return Start(w, Step::Mkd, &TCustomFtpCli::MkdAsync);
  }
  w.client.SetHostDirName(Current(w).server_dir);
  Start(w, Step::Cwd, &TCustomFtpCli::CwdAsync);
}

void BatchRun::AfterCwd(Worker& w) {
  // A file sent before is not compared again: it is known to differ.
  if (!options_.only_changed || Current(w).attempts > 0) return Upload(w);
  // One STAT per directory tells the sizes of all its files; a file whose
  // size differs (or that is missing) needs no question of its own.
  const std::string& dir = Current(w).server_dir;
  if (directories_.find(dir) == directories_.end() && !lacks_stat_) {
    directories_[dir];  // asked: the others use SIZE meanwhile
    w.reply_lines.clear();
    w.reply_bytes = 0;
    w.reply_overflow = false;
    w.client.SetLocalFileName("STAT " + dir);
    return Start(w, Step::Stat, &TCustomFtpCli::QuoteAsync);
  }
  CompareWithServer(w);
}

void BatchRun::StatDone(Worker& w, uint16_t error) {
  DirectorySizes& dir = directories_[Current(w).server_dir];
  // Past the cap the listing is as good as none.
  dir.known = error == 0 && !w.reply_overflow && ParseStatusListing(w.reply_lines, dir.sizes);
  w.reply_lines.clear();
  if (!dir.known) lacks_stat_ = lacks_stat_ || (error != 0 && NotImplemented(w.client.ReplyCode()));
  if (!w.client.Connected()) return FailEntry(w, FailureReplyOf(w.client), error, Retry::ByResult);
  CompareWithServer(w);
}

void BatchRun::CompareWithServer(Worker& w) {
  const UploadEntry& entry = Current(w);
  const auto dir = directories_.find(entry.server_dir);
  if (dir != directories_.end() && dir->second.known) {
    const auto size = dir->second.sizes.find(entry.name);
    if (size == dir->second.sizes.end() || size->second != entry.size) return Upload(w);
    if (!lacks_mdtm_) {
      SetName(w);
      return Start(w, Step::Mdtm, &TCustomFtpCli::MdtmAsync);
    }
  }
  if (lacks_size_) return Upload(w);
  SetName(w);
  Start(w, Step::Size, &TCustomFtpCli::SizeAsync);
}

// The name the server knows the entry's file by from where `w` is.
void BatchRun::SetName(Worker& w) {
  const UploadEntry& entry = Current(w);
  const bool here = w.cwd_known && w.cwd == entry.server_dir;
  w.client.SetHostFileName(here ? entry.name : entry.ServerPath());
}

void BatchRun::SizeDone(Worker& w, uint16_t error) {
  if (error == 0 && w.client.RemoteSize() == Current(w).size && !lacks_mdtm_) {
    SetName(w);
    return Start(w, Step::Mdtm, &TCustomFtpCli::MdtmAsync);
  }
  UploadUnanswered(w, error, lacks_size_);
}

void BatchRun::MdtmDone(Worker& w, uint16_t error) {
  if (error != 0 || w.client.RemoteFileTime() < 0 || Current(w).mtime < 0)
    return UploadUnanswered(w, error, lacks_mdtm_);
  w.job.server_time = w.client.RemoteFileTime();
  // Whether the server keeps the times this program sets decides how the
  // times compare; a server not asked yet is asked by setting the file's
  // time to the one it already has, which changes nothing.
  if (w.job.server_time != Current(w).mtime && time_setter_ == TimeSetter::Unknown && !options_.dry_run) {
    w.job.probing_time = true;
    SetName(w);
    return SetTime(w, Step::Mfmt, w.job.server_time);
  }
  DecideByTime(w);
}

// Same size: a server holding the times this program set shows a changed
// file by any other time; one keeping its own upload time, only by a time
// older than the local one.
void BatchRun::DecideByTime(Worker& w) {
  const UploadEntry& entry = Current(w);
  const bool times_are_ours = time_setter_ == TimeSetter::Mfmt || time_setter_ == TimeSetter::MdtmSet;
  const bool unchanged =
      times_are_ours ? w.job.server_time == entry.mtime : w.job.server_time >= entry.mtime;
  if (!unchanged) return Upload(w);
  ++tally_.unchanged;
  Line("unchanged", entry, "");
  FinishEntry(w);
}

// A question about the server's copy that did not show it current: the file
// goes up, unless the connection is gone. A server that does not know the
// command is not asked it again.
void BatchRun::UploadUnanswered(Worker& w, uint16_t error, bool& server_lacks_command) {
  if (!w.client.Connected()) return FailEntry(w, FailureReplyOf(w.client), error, Retry::ByResult);
  if (error != 0 && NotImplemented(w.client.ReplyCode())) server_lacks_command = true;
  Upload(w);
}

void BatchRun::Upload(Worker& w) {
  UploadEntry& entry = Current(w);
  if (options_.dry_run) {
    ++tally_.would_upload;
    tally_.bytes += entry.size;
    Line("would upload", entry, "");
    return FinishEntry(w);
  }
  // A store cut off before left the server a prefix of this file: the rest
  // follows it, where the server's size shows no more than was sent.
  if (entry.partial_on_server && entry.size > 0 && !lacks_rest_) {
    w.client.SetHostFileName(StoreName(entry));
    return Start(w, Step::ResumeSize, &TCustomFtpCli::SizeAsync);
  }
  Store(w, 0);
}

void BatchRun::ResumeSizeDone(Worker& w, uint16_t error) {
  if (!w.client.Connected()) return FailEntry(w, FailureReplyOf(w.client), error, Retry::ByResult);
  const UploadEntry& entry = Current(w);
  const int64_t there = error == 0 ? w.client.RemoteSize() : -1;
  Store(w, there > 0 && there <= entry.sent_bytes && there < entry.size ? there : 0);
}

// With an offset, the store asks the server to restart there (REST); a
// server that refuses gets the whole file.
void BatchRun::Store(Worker& w, int64_t resume_at) {
  UploadEntry& entry = Current(w);
  ++entry.attempts;
  entry.partial_on_server = false;
  w.job.resuming = resume_at > 0;
  w.client.SetHostFileName(StoreName(entry));
  w.client.SetLocalFileName(entry.local_file);
  w.client.SetResumeAt(resume_at);
  Start(w, Step::Put, resume_at > 0 ? &TCustomFtpCli::RestPutAsync : &TCustomFtpCli::PutAsync);
}

void BatchRun::PutDone(Worker& w, uint16_t error) {
  UploadEntry& entry = Current(w);
  // A server that does not restart stores gets the whole file, at once.
  if (error != 0 && w.job.resuming && w.client.Connected() && NotImplemented(w.client.ReplyCode())) {
    lacks_rest_ = true;
    --entry.attempts;
    return Store(w, 0);
  }
  if (error != 0) {
    // A store the server accepted truncated the old file first: whatever
    // arrived before the cut is ours, and a further attempt can resume it.
    entry.partial_on_server = w.job.store_accepted && w.job.progress > 0;
    entry.sent_bytes = w.job.progress;
    return FailEntry(w, FailureReplyOf(w.client, true), error, Retry::ByResult);
  }
  if (!options_.verify) return Publish(w);
  w.client.SetHostFileName(StoreName(entry));
  Start(w, Step::VerifySize, &TCustomFtpCli::SizeAsync);
}

void BatchRun::VerifySizeDone(Worker& w, uint16_t error) {
  const UploadEntry& entry = Current(w);
  if (error != 0) return FailEntry(w, "cannot verify the size: " + FailureReplyOf(w.client), error, Retry::ByResult);
  if (w.client.RemoteSize() != entry.size)
    return FailEntry(w,
                     "verify: the server holds " + std::to_string(w.client.RemoteSize()) + " bytes, not " +
                         std::to_string(entry.size),
                     error, Retry::Allowed);
  if (!features_ || features_->hash_command.empty()) return Publish(w);
  w.reply_lines.clear();
  w.client.SetLocalFileName(features_->hash_command + " " + StoreName(entry));
  Start(w, Step::VerifyHash, &TCustomFtpCli::QuoteAsync);
}

void BatchRun::VerifyHashDone(Worker& w, uint16_t error) {
  const UploadEntry& entry = Current(w);
  const std::string reply = w.client.LastResponse();
  if (error != 0 || (reply.size() > 0 && reply[0] != '2')) {
    if (!w.client.Connected()) return FailEntry(w, FailureReplyOf(w.client), error, Retry::ByResult);
    // A server that lists the command but will not hash this file: the size
    // has been checked, which is what is left.
    if (NotImplemented(w.client.ReplyCode())) features_->hash_command.clear();
    return Publish(w);
  }
  const std::string theirs = DigestInReply(reply);
  const std::string ours = FileDigestHex(entry.local_file, features_->digest);
  if (!theirs.empty() && !ours.empty() && theirs != ours)
    return FailEntry(w, "verify: the server's " + features_->digest + " differs from the local file's", 0,
                     Retry::Allowed);
  Publish(w);
}

// With --atomic the upload is renamed over the old file only now that it
// arrived whole.
void BatchRun::Publish(Worker& w) {
  if (!options_.atomic) return Uploaded(w);
  const UploadEntry& entry = Current(w);
  w.client.SetHostFileName(TemporaryName(entry.name));
  w.client.SetLocalFileName(entry.name);
  Start(w, Step::Rename, &TCustomFtpCli::RenAsync);
}

// Some servers will not rename over an existing file: the old one goes just
// before the rename, once.
void BatchRun::RenameDone(Worker& w, uint16_t error) {
  if (error == 0) return Uploaded(w);
  const int code = w.client.ReplyCode();
  if (w.client.Connected() && code >= 500 && !w.job.target_deleted) {
    w.job.target_deleted = true;
    w.client.SetHostFileName(Current(w).name);
    return Start(w, Step::DeleteTarget, &TCustomFtpCli::DeleAsync);
  }
  Current(w).partial_on_server = false;  // whole, but not under its name
  FailEntry(w, "cannot rename the upload over the old file: " + FailureReplyOf(w.client, true), error, Retry::ByResult);
}

void BatchRun::DeleteTargetDone(Worker& w, uint16_t error) {
  if (!w.client.Connected()) return FailEntry(w, FailureReplyOf(w.client), error, Retry::ByResult);
  Publish(w);
}

void BatchRun::Uploaded(Worker& w) {
  const UploadEntry& entry = Current(w);
  ++tally_.uploaded;
  tally_.bytes += std::max<int64_t>(0, entry.size);
  w.job.progress = 0;
  Line("uploaded", entry, "");
  SetTimeOrFinish(w);
}

void BatchRun::SetTimeOrFinish(Worker& w) {
  const UploadEntry& entry = Current(w);
  if (options_.only_changed && entry.mtime >= 0) {
    w.client.SetHostFileName(entry.name);
    if (time_setter_ == TimeSetter::Unknown || time_setter_ == TimeSetter::Mfmt)
      return SetTime(w, Step::Mfmt, entry.mtime);
    if (time_setter_ == TimeSetter::MdtmSet) return SetTime(w, Step::MdtmSet, entry.mtime);
  }
  FinishEntry(w);
}

void BatchRun::SetTime(Worker& w, Step step, int64_t seconds) {
  w.client.SetRemoteFileTime(seconds);
  Start(w, step, step == Step::Mfmt ? &TCustomFtpCli::MfmtAsync : &TCustomFtpCli::MdtmSetAsync);
}

// The first time set tells which command this server takes: MFMT, else MDTM
// with a time; neither, and the server's own time of the upload serves.
void BatchRun::TimeSet(Worker& w, Step step, uint16_t error) {
  if (error == 0) {
    time_setter_ = step == Step::Mfmt ? TimeSetter::Mfmt : TimeSetter::MdtmSet;
  } else if (time_setter_ == TimeSetter::Unknown) {
    if (step == Step::Mfmt && w.client.Connected()) return SetTime(w, Step::MdtmSet, w.client.RemoteFileTime());
    if (step == Step::MdtmSet) time_setter_ = TimeSetter::None;
  }
  const bool probe = std::exchange(w.job.probing_time, false);
  if (!w.client.Connected()) {
    if (probe) return FailEntry(w, FailureReplyOf(w.client), error, Retry::ByResult);
    return FinishEntry(w);
  }
  if (probe) return DecideByTime(w);
  FinishEntry(w);
}

void BatchRun::CleanupDone(Worker& w) {
  const size_t index = *w.job.cleanup;
  if (!w.client.Connected()) {
    cleanups_.push_back(index);
    return ConnectionLost(w, FailureReplyOf(w.client));
  }
  queue_.Finish(index);
  Next(w);
}

void BatchRun::FinishEntry(Worker& w) {
  if (w.job.entry) queue_.Finish(*w.job.entry);
  Next(w);
}

// The current entry failed. A transient failure puts it back to wait for its
// pause (another connection may take it); a lost connection is opened again.
void BatchRun::FailEntry(Worker& w, const std::string& why, uint16_t error, Retry retry) {
  const bool lost = !w.client.Connected();
  if (w.job.entry) {
    const size_t index = *w.job.entry;
    UploadEntry& entry = queue_[index];
    const bool transient = retry == Retry::Allowed ||
                           (retry == Retry::ByResult && IsTransientFailure(error, lost, logged_in_once_));
    if (transient && entry.failures < options_.retries) {
      const auto pause = RetryPause(++entry.failures);
      Line("retry", entry,
           "attempt " + std::to_string(entry.failures + 1) + " of " + std::to_string(options_.retries + 1) +
               " in " + std::to_string(pause.count() / 1000) + " s: " + why);
      queue_.PutBack(index, Clock::now() + pause);
    } else {
      Fail(entry, why);
      if (options_.atomic && entry.attempts > 0)
        cleanups_.push_back(index);
      else
        queue_.Finish(index);
    }
    w.job = Job{};
  }
  if (lost) return ConnectionLost(w, why);
  Next(w);
}

void BatchRun::Fail(const UploadEntry& entry, const std::string& why) {
  ++tally_.failed;
  Line("FAILED", entry, why);
}

void BatchRun::Line(const char* status, const UploadEntry& entry, const std::string& why) {
  report_.Line(status, entry.ServerPath(), entry.local_file, why);
}

void BatchRun::DrawProgress(bool force) {
  int64_t bytes = tally_.bytes;
  for (const auto& w : workers_) bytes += w->job.progress;
  report_.Progress(tally_.Files(), bytes, force);
}

}  // namespace

int RunBatchUpload(const BatchOptions& options, const CONFIG_HEADER& settings, const CONFIG_LIST& list,
                   const BatchStreams& streams) {
  SessionLog log;
  if (!options.log_file.empty()) {
    std::string error;
    if (!log.Open(options.log_file, error)) {
      PrintNote(streams.err, "cannot open the log file " + options.log_file + ": " + error);
      return kBatchExitCouldNotRun;
    }
  }
  BatchRun run(options, settings, list, streams, log);
  return run.Run();
}
