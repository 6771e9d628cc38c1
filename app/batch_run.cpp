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
#include "app/server_features.h"
#include "app/session_log.h"
#include "app/terminal_text.h"
#include "model/certificate_trust.h"
#include "model/ftp_remote_client.h"
#include "model/sftp_remote_client.h"
#include "model/client_setup.h"
#include "model/known_hosts.h"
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

BatchRun::BatchRun(const BatchOptions& options, const CONFIG_HEADER& settings, const CONFIG_LIST& list,
                   const BatchStreams& streams, SessionLog& log)
    : options_(options),
      settings_(settings),
      run_mark_(NewRunMark()),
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
  w->client = MakeClient();
  w->client->OnRequestDone = [this, w](uint16_t error) { Done(*w, error); };
  w->client->OnReplyLine = [w](const std::string& line) {
    if (w->step == Step::Stat || w->step == Step::Feat) w->reply.Add(line);
  };
  w->client->OnProgress = [w](int64_t bytes) {
    w->job.progress = bytes;
    w->last_activity = GetTickCount();
  };
  if (log_.IsOpen())
    w->client->OnLogLine = [this, w](const std::string& line) { log_.Connection(w->number, line); };
  workers_.push_back(std::move(worker));
}

// The server's scheme chooses the protocol; what the protocol lacks is not
// asked of any connection.
std::unique_ptr<RemoteClient> BatchRun::MakeClient() {
  std::unique_ptr<RemoteClient> client;
  server_ = ParseServerAddress(FieldText(settings_.server));
  if (server_.security == ServerSecurity::kSsh) {
    auto sftp = std::make_unique<SftpRemoteClient>();
    SetUpSftpClient(sftp->Sftp(), server_, settings_);
    sftp->Sftp().OnHostKey = [this](const HostKeyInfo& key) { return HostKeyTrust(key); };
    sftp->Sftp().OnKnownHostsOpenToOthers = [this](const std::vector<std::string>& places) {
      if (known_hosts_warned_) return;
      known_hosts_warned_ = true;
      for (const std::string& line : WarnHostKeysOpenToOthers(places)) report_.Note(line);
    };
    client = std::move(sftp);
  } else {
    auto ftp = std::make_unique<FtpRemoteClient>();
    server_ = SetUpClient(ftp->Ftp(), settings_);
    // Most users sit behind a router that translates addresses, where active
    // mode costs the wait for the fall-back once per connection.
    if (!options_.active) ftp->Ftp().SetPassive(true);
    ftp->Ftp().SetPipelining(options_.pipelining && !options_.active);
    ftp->Ftp().OnCertificateCheck = [this](TCustomFtpCli*, const TlsCertificate& certificate, TlsTrust& trust) {
      trust = CertificateTrust(certificate);
    };
    client = std::move(ftp);
  }
  if (!client->Offers(RemoteFeature::kCommands)) lacking_.insert(Extra::Stat);
  if (!client->Offers(RemoteFeature::kResume)) lacking_.insert(Extra::Rest);
  // The user's way back to one command at a time, questions included.
  if (!client->Offers(RemoteFeature::kQuestionsAtOnce) || !options_.pipelining) lacking_.insert(Extra::AtOnce);
  // One way to set a time, always there: as good as a learned first one.
  if (!client->Offers(RemoteFeature::kTimeSetter)) time_setter_ = TimeSetter::Mfmt;
  return client;
}

// A host key that neither the user's nor this program's known hosts hold
// passes only when named on the command line.
HostKeyDecision BatchRun::HostKeyTrust(const HostKeyInfo& key) {
  const auto& trusted = options_.trusted_fingerprints;
  if (std::find(trusted.begin(), trusted.end(), key.fingerprint) != trusted.end()) return HostKeyDecision::kTrustOnce;
  untrusted_key_ = key;
  return HostKeyDecision::kCancel;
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
  if (untrusted_key_) {
    for (const std::string& line : ExplainRefusedHostKey(*untrusted_key_)) report_.Note(line);
  }
  if (untrusted_.fingerprint.empty()) return;
  for (const std::string& line : ExplainRefusedCertificate(untrusted_, untrusted_kept_)) report_.Note(line);
}

bool BatchRun::AllFinished() const {
  return std::all_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->step == Step::Finished; });
}

// Starts a request of `w`'s client; a request the client refuses ends the
// worker's current entry as failed.
void BatchRun::Start(Worker& w, Step step, const std::function<void()>& request) {
  w.step = step;
  w.last_activity = GetTickCount();
  w.setbacks = w.client->PipeliningSetbacks();
  w.out_of_step = w.client->RepliesOutOfStep();
  try {
    request();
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
  const int64_t seconds = std::max(1, static_cast<int>(workers_.front()->client->TimeoutSeconds()));
  const auto limit = static_cast<uint32_t>(std::min<int64_t>(seconds * 1000, INT32_MAX));
  const uint32_t now = GetTickCount();
  for (auto& w : workers_) {
    if (w->step == Step::Finished || w->step == Step::Idle || w->step == Step::Waiting ||
        w->step == Step::Reconnecting)
      continue;
    if (TickIsPast(now, w->last_activity + limit)) {
      w->last_activity = now;
      w->client->AbortAsync();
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
// pipelining that failed one of them costs the entry nothing.
bool BeforeStore(Step step) {
  switch (step) {
    case Step::Cwd: case Step::Mkd: case Step::Stat: case Step::Ask:
    case Step::Size: case Step::Mdtm: case Step::ResumeSize:
      return true;
    default:
      return false;
  }
}

}  // namespace

void BatchRun::Done(Worker& w, uint16_t error) {
  w.last_activity = GetTickCount();
  const Step step = w.step;
  w.step = Step::Idle;
  NoteServerLimits(w);
  const bool confused = w.client->PipeliningSetbacks() != w.setbacks || w.client->RepliesOutOfStep() != w.out_of_step;
  w.dropped_out_of_step = confused && !w.client->Connected();
  if (error != 0 && confused && w.job.entry && BeforeStore(step) && TakeQuickRepeat()) return RepeatAfterSetback(w);
  switch (step) {
    case Step::Connect: return Connected(w, error);
    // A server without binary mode may still take the files.
    case Step::Type: return AfterLogIn(w);
    case Step::Feat: return FeaturesDone(w);
    case Step::Cwd: return CwdDone(w, error);
    case Step::Mkd:
      // An existing level answers with an error too; the CWD that follows
      // tells whether the directory is there.
      if (!w.client->Connected()) return FailOnReply(w, error);
      return NextMkd(w);
    case Step::Stat: return StatDone(w, error);
    case Step::Ask: return AnswersCame(w, error);
    case Step::Size: return SizeDone(w, error);
    case Step::Mdtm: return MdtmDone(w, error);
    case Step::ResumeSize: return ResumeSizeDone(w, error);
    case Step::Put: return PutDone(w, error);
    case Step::VerifySize: return VerifySizeDone(w, error);
    case Step::VerifyHash: return VerifyHashDone(w, error);
    case Step::Publish: return PublishStepDone(w, error);
    case Step::Mfmt:
    case Step::MdtmSet: return TimeSet(w, step, error);
    case Step::Restore: return RestoreDone(w, error);
    case Step::ReadTime: return TimeRead(w, error);
    case Step::SetTimes: return DueTimesSet(w, error);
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
  Start(w, Step::Connect, [&] { w.client->OpenAsync(); });
}

// Drops `w`'s connection with its job, to be opened again at `when`.
void BatchRun::Reopen(Worker& w, Clock::time_point when) {
  w.client->AbortAsync();
  w.cwd_known = false;
  w.job = Job{};
  w.resume_at = when;
  w.step = Step::Reconnecting;
}

// A connection that cannot log in leaves the entries to the others; it tries
// again after a pause while the failure may pass and work is left.
void BatchRun::Connected(Worker& w, uint16_t error) {
  if (error == 0) {
    w.failed_logins = 0;
    logged_in_once_ = true;
    for (const std::string& note : std::exchange(early_notes_, {})) report_.Note(note);
    if (options_.dry_run) return Next(w);
    if (!w.client->Offers(RemoteFeature::kBinaryMode)) return AfterLogIn(w);
    Start(w, Step::Type, [&] { w.client->BinaryModeAsync(); });
    return;
  }
  const std::string why = w.client->SequenceFailure();
  const std::string host = w.client->ServerName();
  if (!logged_in_once_) login_failure_ = "cannot connect or log in to " + host + ": " + why;
  w.client->AbortAsync();
  const bool transient = IsTransientFailure(error, true, logged_in_once_);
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

// The hash a verified upload is checked with comes from FEAT, asked once
// per run.
void BatchRun::AfterLogIn(Worker& w) {
  if (options_.verify && !features_ && w.client->Offers(RemoteFeature::kCommands)) {
    w.reply = {};
    return Start(w, Step::Feat, [&] { w.client->CommandAsync("FEAT"); });
  }
  Next(w);
}

void BatchRun::FeaturesDone(Worker& w) {
  if (!w.client->Connected()) return ConnectionLost(w, w.client->CommandFailure());
  features_ = ParseFeatures(w.reply.lines);
  Next(w);
}

// What one connection learned of the server holds for every connection of
// the run: pipelining it mishandled, or passive mode it refused.
void BatchRun::NoteServerLimits(Worker& w) {
  if (!pipelining_ended_ && w.client->PipeliningSetbacks() > 0 && !w.client->Pipelining()) {
    pipelining_ended_ = true;
    // Questions sent together trip over the same server.
    lacking_.insert(Extra::AtOnce);
    for (auto& other : workers_) other->client->SetPipelining(false);
  }
  const std::string refusal = w.client->PassiveRefusal();
  if (!active_ && !refusal.empty()) {
    active_ = true;
    report_.Note("the server refuses passive mode (" + refusal + "); active mode from now on");
    for (auto& other : workers_) other->client->SetActive();
  }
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
  if (w.client->Connected()) return Next(w);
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
  SessionLog log;
  if (!options.log_file.empty()) {
    std::string error;
    if (!log.Open(options.log_file, error)) {
      PrintNote(streams.err, "cannot open the log file " + options.log_file + ": " + error);
      return kBatchExitCouldNotRun;
    }
  }
  batch::BatchRun run(options, settings, list, streams, log);
  return run.Run();
}
