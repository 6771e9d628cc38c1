#include "app/batch_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "app/batch_session.h"
#include "app/certificate_explanation.h"
#include "app/retry_policy.h"
#include "app/session_log.h"
#include "app/terminal_text.h"
#include "model/text_field.h"
#include "platform/event_pump.h"
#include "platform/file_system.h"
#include "platform/tick_count.h"

namespace batch {

namespace {

std::vector<UploadEntry> MarkedEntries(const CONFIG_LIST& list,
                                       const std::function<void(const UploadEntry&)>& skipped) {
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

// Random, so that runs started at once, from one machine or several, still
// differ.
std::string NewRunMark() {
  std::random_device random;
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(random()));
  return text;
}

}  // namespace

BatchRun::BatchRun(const BatchOptions& options, const CONFIG_LIST& list, const BatchStreams& streams,
                   SessionLog& log, std::unique_ptr<RemoteServer> server)
    : options_(options),
      run_mark_(NewRunMark()),
      log_(log),
      report_(streams, options.quiet, &log),
      queue_(MarkedEntries(list, [&](const UploadEntry& entry) {
        if (options.verbose) report_.Line("skipped", entry.ServerPath(), entry.local_file, "");
      })),
      server_(std::move(server)) {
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
  for (size_t index : cleanups_) {
    if (queue_[index].old_aside)
      report_.Note("the old file " + queue_[index].ServerPath() + " may be left as " + AsidePath(queue_[index]));
    report_.Note("left the temporary file " + TemporaryPath(queue_[index]) + " on the server");
  }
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
  w->session = server_->NewSession();
  RemoteSession& session = *w->session;
  session.OnRequestDone = [this, w](const RemoteResult& result) { Done(*w, result); };
  session.OnProgress = [w](int64_t bytes) {
    w->job.progress = bytes;
    w->last_activity = GetTickCount();
  };
  session.OnStored = [this, w](size_t i, const RemoteResult& result) { Stored(*w, i, result); };
  session.OnNotice = [this](const std::string& text) { report_.Note(text); };
  session.OnTrustQuestion = [this](const TrustQuestion& question) { return TrustServer(question); };
  session.OnTrustOpenToOthers = [this](TrustQuestion::Kind kind, const std::vector<std::string>& places) {
    WarnTrustOpenToOthers(kind, places);
  };
  if (log_.IsOpen())
    session.OnLogLine = [this, w](const std::string& line) { log_.Connection(w->number, line); };
  LearnWhatTheServerLacks(session);
  workers_.push_back(std::move(worker));
}

// What the session does not offer is not asked of any connection.
void BatchRun::LearnWhatTheServerLacks(const RemoteSession& session) {
  if (!session.Offers(RemoteAbility::kListSizes)) lacking_.insert(Extra::Listing);
  if (!session.Offers(RemoteAbility::kResume)) lacking_.insert(Extra::Resume);
  if (!session.Offers(RemoteAbility::kStatMany)) lacking_.insert(Extra::AtOnce);
}

// Nobody is there to be asked: a certificate or host key that no store of
// trust vouches for passes only when named on the command line.
TrustAnswer BatchRun::TrustServer(const TrustQuestion& question) {
  const bool certificate = question.kind == TrustQuestion::Kind::kCertificate;
  const std::string& fingerprint = certificate ? question.certificate.fingerprint : question.host_key.fingerprint;
  const auto& trusted = options_.trusted_fingerprints;
  if (std::find(trusted.begin(), trusted.end(), fingerprint) != trusted.end()) return TrustAnswer::kOnce;
  if (certificate) {
    untrusted_ = question.certificate;
    untrusted_kept_ = question.kept_fingerprint;
  } else {
    untrusted_key_ = question.host_key;
  }
  return TrustAnswer::kCancel;
}

void BatchRun::WarnTrustOpenToOthers(TrustQuestion::Kind kind, const std::vector<std::string>& places) {
  if (std::exchange(known_hosts_warned_, true)) return;
  const bool certificates = kind == TrustQuestion::Kind::kCertificate;
  for (const std::string& line : certificates ? WarnKnownHostsOpenToOthers(places) : WarnHostKeysOpenToOthers(places))
    report_.Note(line);
}

void BatchRun::ExplainUntrustedCertificate() {
  if (untrusted_key_) {
    for (const std::string& line : ExplainRefusedHostKey(*untrusted_key_)) report_.Note(line);
  }
  if (untrusted_.fingerprint.empty()) return;
  for (const std::string& line : ExplainRefusedCertificate(untrusted_, untrusted_kept_)) report_.Note(line);
}

bool BatchRun::AllFinished() const {
  return std::all_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->step == Step::Finished; });
}

// Starts a request of `w`'s session; a request the session refuses ends the
// worker's current entry as failed.
void BatchRun::Start(Worker& w, Step step, const std::function<void()>& request) {
  w.step = step;
  w.last_activity = GetTickCount();
  try {
    request();
  } catch (const std::exception& e) {
    w.step = Step::Idle;
    if (step == Step::Connect) {
      if (!logged_in_once_) login_failure_ = std::string("cannot connect: ") + e.what();
      w.step = Step::Finished;
    } else if (step == Step::Quit) {
      w.step = Step::Finished;
    } else if (w.job.entry || !w.job.together.entries.empty()) {
      FailEntry(w, e.what(), RemoteOutcome::kRefused, Retry::Never);
    } else {
      Next(w);
    }
  }
}

// A connection that went quiet for the session's time limit is cut off; its
// request then fails as any other.
void BatchRun::CheckIdle() {
  const int64_t seconds = std::max(1, workers_.front()->session->TimeoutSeconds());
  const auto limit = static_cast<uint32_t>(std::min<int64_t>(seconds * 1000, INT32_MAX));
  const uint32_t now = GetTickCount();
  for (auto& w : workers_) {
    if (w->step == Step::Finished || w->step == Step::Idle || w->step == Step::Waiting ||
        w->step == Step::Reconnecting)
      continue;
    if (TickIsPast(now, w->last_activity + limit)) {
      w->last_activity = now;
      w->session->AbortAsync();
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

namespace {

// Steps that come before an entry's store: a server's confusion over
// requests sent ahead that failed one of them costs the entry nothing.
bool BeforeStore(Step step) {
  switch (step) {
    case Step::ChangeDir: case Step::MakeDir: case Step::ListDir: case Step::StatMany:
    case Step::StatSize: case Step::StatTime: case Step::ResumeSize:
      return true;
    default:
      return false;
  }
}

}  // namespace

void BatchRun::Done(Worker& w, const RemoteResult& result) {
  w.last_activity = GetTickCount();
  const Step step = w.step;
  w.step = Step::Idle;
  w.dropped_out_of_step = result.confused && !w.session->Connected();
  if (!result.Done() && result.confused && w.job.entry && BeforeStore(step) && TakeQuickRepeat())
    return RepeatAfterSetback(w);
  switch (step) {
    case Step::Connect: return Connected(w, result);
    case Step::ChangeDir: return ChangeDirDone(w, result);
    case Step::MakeDir:
      // An existing level answers with an error too; the change of
      // directory that follows tells whether the directory is there.
      if (!w.session->Connected()) return FailOnReply(w, result);
      return NextMakeDir(w);
    case Step::ListDir: return ListDirDone(w, result);
    case Step::StatMany: return AnswersCame(w, result);
    case Step::StatSize: return SizeDone(w, result);
    case Step::StatTime: return TimeDone(w, result);
    case Step::ResumeSize: return ResumeSizeDone(w, result);
    case Step::Put: return PutDone(w, result);
    case Step::StoreMany: return StoreManyDone(w, result);
    case Step::VerifySize: return VerifySizeDone(w, result);
    case Step::VerifyHash: return VerifyHashDone(w, result);
    case Step::Publish: return PublishStepDone(w, result);
    case Step::SetTime: return TimeSet(w, result);
    case Step::Restore: return RestoreDone(w, result);
    case Step::ReadTime: return TimeRead(w, result);
    case Step::SetTimes: return DueTimesSet(w);
    case Step::Cleanup: return CleanupDone(w, result);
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
  Start(w, Step::Connect, [&] { w.session->OpenAsync(); });
}

// Drops `w`'s connection with its job, to be opened again at `when`.
void BatchRun::Reopen(Worker& w, Clock::time_point when) {
  w.session->AbortAsync();
  w.cwd_known = false;
  w.job = Job{};
  w.resume_at = when;
  w.step = Step::Reconnecting;
}

// A connection that cannot log in leaves the entries to the others; it tries
// again after a pause while the failure may pass and work is left.
void BatchRun::Connected(Worker& w, const RemoteResult& result) {
  if (result.Done()) {
    w.failed_logins = 0;
    logged_in_once_ = true;
    for (const std::string& note : std::exchange(early_notes_, {})) report_.Note(note);
    return Next(w);
  }
  // Dropped for answers out of step after the log-in: a new connection at
  // once, as for any request.
  if (std::exchange(w.dropped_out_of_step, false) && WorkLeft() && TakeQuickRepeat()) return Reopen(w, Clock::now());
  const std::string why = result.said;
  const std::string host = w.session->ServerName();
  if (!logged_in_once_) login_failure_ = "cannot connect or log in to " + host + ": " + why;
  w.session->AbortAsync();
  const bool transient = IsTransientFailure(result.outcome, true, logged_in_once_);
  if (transient && ++w.failed_logins <= ReconnectLimit() && WorkLeft()) {
    const auto pause = RetryPause(w.failed_logins);
    ConnectionNote("connection " + std::to_string(w.number) + " to " + host + " failed (" + why + "); " +
                   AttemptText(w.failed_logins + 1, ReconnectLimit() + 1, pause));
    w.resume_at = Clock::now() + pause;
    w.step = Step::Reconnecting;
    return;
  }
  ConnectionNote("connection " + std::to_string(w.number) + " to " + host + " failed: " + why);
  lost_reason_ = "not uploaded: no connection was left (" + why + ")";
  w.step = Step::Finished;
}

// A server that keeps answering out of step must not keep the run going
// for ever: what it costs without counting is bounded.
bool BatchRun::TakeQuickRepeat() {
  if (quick_repeats_ >= 2 * (queue_.size() + workers_.size())) return false;
  ++quick_repeats_;
  return true;
}

// The entry goes again at once, without counting as an attempt: on a new
// connection when the server's confusion ended the old one.
void BatchRun::RepeatAfterSetback(Worker& w) {
  const size_t index = *w.job.entry;
  facts_.erase(index);
  queue_.PutBack(index, Clock::now());
  w.job = Job{};
  if (w.session->Connected()) return Next(w);
  w.dropped_out_of_step = false;
  Reopen(w, Clock::now());
}

void BatchRun::ConnectionLost(Worker& w, const std::string& why) {
  // Dropped for a reply out of step: a new connection, at once and whatever
  // --retries says; a server that keeps doing it gets a bounded number.
  if (std::exchange(w.dropped_out_of_step, false) && WorkLeft() && TakeQuickRepeat()) return Reopen(w, Clock::now());
  if (!WorkLeft() || ReconnectLimit() == 0) {
    Reopen(w, Clock::now());
    lost_reason_ = "not uploaded: the connection was lost (" + why + ")";
    w.step = Step::Finished;
    return;
  }
  const auto pause = RetryPause(++w.failed_logins);
  report_.Note("connection " + std::to_string(w.number) + " lost (" + why + "); retry of the log-in, " +
               AttemptText(w.failed_logins + 1, ReconnectLimit() + 1, pause));
  Reopen(w, Clock::now() + pause);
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

}  // namespace batch

int RunBatchUpload(const BatchOptions& options, const CONFIG_HEADER& settings, const CONFIG_LIST& list,
                   const BatchStreams& streams) {
  return RunBatchUpload(options, list, streams,
                        MakeRemoteServer(settings, {.server_connects_back = options.active,
                                                    .send_ahead = options.pipelining,
                                                    .wants_hash = options.verify,
                                                    .will_store = !options.dry_run}));
}

int RunBatchUpload(const BatchOptions& options, const CONFIG_LIST& list, const BatchStreams& streams,
                   std::unique_ptr<RemoteServer> server) {
  SessionLog log;
  if (!options.log_file.empty()) {
    std::string error;
    if (!log.Open(options.log_file, error)) {
      PrintNote(streams.err, "cannot open the log file " + options.log_file + ": " + error);
      return kBatchExitCouldNotRun;
    }
  }
  batch::BatchRun run(options, list, streams, log, std::move(server));
  return run.Run();
}
