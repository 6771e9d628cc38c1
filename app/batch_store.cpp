// The store of an entry: resumed where it was cut off, verified, published
// under its name, its time set.
#include "app/batch_session.h"

#include <algorithm>
#include <utility>

#include "app/local_file_state.h"
#include "model/digest_names.h"

namespace batch {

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
  if (entry.partial_on_server && entry.size > 0 && !Lacks(Extra::Resume))
    return Start(w, Step::ResumeSize, [&] { w.session->StatAsync(StoreName(entry), RemoteFact::kSize); });
  if (StoreWithFollowers(w)) return;
  Store(w, 0);
}

void BatchRun::ResumeSizeDone(Worker& w, const RemoteResult& result) {
  if (!w.session->Connected()) return FailOnReply(w, result);
  const UploadEntry& entry = Current(w);
  const int64_t there = result.Done() ? w.session->Facts().size : -1;
  Store(w, there > 0 && there <= entry.sent_bytes && there < entry.size ? there : 0);
}

// With an offset, the store asks the server to continue there; a server
// that refuses gets the whole file, and so does a local file changed
// since the store that was cut off.
void BatchRun::Store(Worker& w, int64_t resume_at) {
  UploadEntry& entry = Current(w);
  ++entry.attempts;
  entry.partial_on_server = false;
  if (resume_at > 0 && !StillTheFileStored(entry)) resume_at = 0;
  entry.store_read = LocalFileStateOf(entry.local_file);
  w.job.resuming = resume_at > 0;
  w.session->SetStoreFollows(StoreFollows(w, entry));
  if (options_.atomic) w.session->SetReplaces(entry.name);
  HandStoreSource(w, entry);
  Start(w, Step::Put, [&] { w.session->PutAsync(entry.local_file, StoreName(entry), resume_at); });
}

// What the server kept is the start of the file the last store read; the
// file now may be another, or rewritten. Changed, it goes whole, and the
// entry takes its new size and time, as its result line and time setting
// must.
bool BatchRun::StillTheFileStored(UploadEntry& entry) const {
  const std::optional<LocalFileState> now = LocalFileStateOf(entry.local_file);
  if (now && now == entry.store_read) return true;
  if (now) {
    entry.size = now->size;
    entry.mtime = now->modified_ns / 1000000000;
  }
  return false;
}

// A hash to compare after the store: the store reads its file through a
// digest, so the local side costs no pass of its own over the file. Where
// the file cannot be opened here, the store opens it and says why it
// cannot.
void BatchRun::HandStoreSource(Worker& w, const UploadEntry& entry) {
  w.store_source.reset();
  const std::string digest = w.session->HashDigest();
  if (!options_.verify || digest.empty()) return;
  w.store_source = DigestingSource::Open(entry.local_file, digest);
  if (w.store_source && !w.session->SetStoreSource(w.store_source.get())) w.store_source.reset();
}

// Whether the next file's store comes right after this store: what it needs
// may then go out before this store is answered. Whichever connection takes
// that file, what nobody uses costs little; but the times set many at once
// after this store would go out first and make it stale, costing more.
bool BatchRun::StoreFollows(const Worker& w, const UploadEntry& entry) const {
  if (options_.atomic || options_.verify) return false;
  if (TimeFollows(entry) && (!TimesAtOnce(w) || w.times_due.size() + 1 >= kTimesAtOnce)) return false;
  return NextGoesStraightToStore(entry);
}

// Every upload takes the local file's time where the server allows it, so
// that a later --only-changed run can tell it unchanged, whatever this run.
bool BatchRun::TimeFollows(const UploadEntry& entry) const {
  return entry.mtime >= 0 && time_setter_ != TimeSetter::None;
}

// Whether the entry after `entry` goes straight to its store, in the same
// directory.
bool BatchRun::NextGoesStraightToStore(const UploadEntry& entry) const {
  return NextStraightToStore(entry, Clock::now()).has_value();
}

// That entry, the one the queue gives at `now`.
std::optional<size_t> BatchRun::NextStraightToStore(const UploadEntry& entry, Clock::time_point now) const {
  const std::optional<size_t> next = queue_.Peek(now);
  if (next && queue_[*next].server_dir == entry.server_dir && GoesStraightToStore(*next)) return next;
  return std::nullopt;
}

// Whether entry `index`'s store comes with no command before it: nothing to
// compare, or a comparison that its directory's listing or a size asked
// ahead has already decided.
bool BatchRun::GoesStraightToStore(size_t index) const {
  const UploadEntry& entry = queue_[index];
  if (entry.size < 0 || entry.partial_on_server) return false;
  if (!options_.only_changed || entry.attempts > 0) return true;
  if (const FileAnswer* size = KnownAnswer(index, Fact::Size)) return !TimeDecides(entry, *size);
  const auto dir = directories_.find(entry.server_dir);
  if (dir == directories_.end() || !dir->second.known) return false;
  const auto listed = dir->second.sizes.find(entry.name);
  return listed == dir->second.sizes.end() || listed->second != entry.size;
}

// A server that lost track of requests sent ahead is no fault of the file:
// it goes again, without what the server mishandled and without counting as
// an attempt.
void BatchRun::RepeatStore(Worker& w) {
  UploadEntry& entry = Current(w);
  --entry.attempts;
  entry.partial_on_server = false;
  w.job.progress = 0;
  if (w.session->Connected()) return Store(w, 0);
  // The server's confusion ended the session: a new one, at once and
  // whatever --retries says.
  queue_.PutBack(*w.job.entry, Clock::now());
  Reopen(w, Clock::now());
}

void BatchRun::PutDone(Worker& w, const RemoteResult& result) {
  UploadEntry& entry = Current(w);
  if (result.outcome == RemoteOutcome::kOutOfStep) return RepeatStore(w);
  // A server that does not continue stores gets the whole file, at once.
  if (UnknownToServer(result.outcome) && w.job.resuming && w.session->Connected()) {
    lacking_.insert(Extra::Resume);
    --entry.attempts;
    return Store(w, 0);
  }
  if (!result.Done()) {
    // A store the server accepted truncated the old file first: whatever
    // arrived before the cut is ours, and a further attempt can resume it.
    entry.partial_on_server = w.session->TransferAccepted() && w.job.progress > 0;
    entry.sent_bytes = w.job.progress;
    // Read through a digest, the file has no name the client could give.
    const bool unread = w.store_source && w.store_source->ReadFailed();
    const std::string why = unread ? "426 Error reading local file " + entry.local_file : result.said;
    return FailEntry(w, why, result.outcome, Retry::ByResult);
  }
  if (!options_.verify) return Publish(w);
  Start(w, Step::VerifySize, [&] { w.session->StatAsync(StoreName(entry), RemoteFact::kSize); });
}

void BatchRun::VerifySizeDone(Worker& w, const RemoteResult& result) {
  const UploadEntry& entry = Current(w);
  if (!result.Done()) return FailEntry(w, "cannot verify the size: " + result.said, result.outcome, Retry::ByResult);
  const int64_t there = w.session->Facts().size;
  if (there != entry.size)
    return FailEntry(w,
                     "verify: the server holds " + std::to_string(there) + " bytes, not " +
                         std::to_string(entry.size),
                     result.outcome, Retry::Allowed);
  if (w.session->HashDigest().empty()) {
    w.job.verified = "size verified: the server offers no hash";
    return Publish(w);
  }
  // Nothing but its size to compare, and servers refuse to hash it
  // (proftpd: "501 XSHA256 requires end (0) greater than start (0)").
  if (entry.size == 0) {
    w.job.verified = "size verified: the file is empty";
    return Publish(w);
  }
  Start(w, Step::VerifyHash, [&] { w.session->HashAsync(StoreName(entry)); });
}

// A hash the server offered is compared, or the file fails: a verify that
// compared nothing must not pass for one that did.
void BatchRun::VerifyHashDone(Worker& w, const RemoteResult& result) {
  const std::string label = DigestLabel(w.session->HashDigest());
  if (!result.Done()) {
    if (!w.session->Connected()) return FailOnReply(w, result);
    return FailEntry(w, "verify: the server refused the " + label + " hash (" + w.session->HashRequestName() +
                            "): " + result.said,
                     result.outcome, Retry::ByResult);
  }
  const std::string ours = w.store_source ? w.store_source->Hex() : "";
  if (ours.empty())
    return FailEntry(w, "verify: cannot compute the local file's " + label + " hash", RemoteOutcome::kDone,
                     Retry::Allowed);
  const RemoteSession::HashAnswer theirs = w.session->Hash();
  if (theirs.hex.size() != ours.size())
    return FailEntry(w, "verify: the server's answer to " + w.session->HashRequestName() + " holds no " + label +
                            " hash: " + theirs.answer,
                     RemoteOutcome::kDone, Retry::Never);
  if (theirs.hex != ours)
    return FailEntry(w, "verify: the server's " + label + " differs from the local file's", RemoteOutcome::kDone,
                     Retry::Allowed);
  w.job.verified = label + " verified";
  Publish(w);
}

// With --atomic the upload takes the old file's place only now that it
// arrived whole (and, with --verify, checked).
void BatchRun::Publish(Worker& w) {
  if (!options_.atomic) return Uploaded(w);
  const UploadEntry& entry = Current(w);
  w.job.publish.emplace(TemporaryName(entry.name, run_mark_), entry.name, AsideName(entry.name, run_mark_),
                        entry.old_aside, w.session->Offers(RemoteAbility::kRenameReplaces));
  NextPublishStep(w);
}

void BatchRun::NextPublishStep(Worker& w) {
  UploadEntry& entry = Current(w);
  const PublishPlan& plan = *w.job.publish;
  // Kept before the step goes out: a connection lost on the way may have
  // moved the old file without saying so.
  entry.old_aside = plan.OldMayBeAside();
  const PublishPlan::Action action = plan.Current();
  using Kind = PublishPlan::Action::Kind;
  switch (action.kind) {
    case Kind::kRename: return Start(w, Step::Publish, [&] { w.session->RenameAsync(action.from, action.to); });
    case Kind::kAskSize:
      return Start(w, Step::Publish, [&] { w.session->StatAsync(action.from, RemoteFact::kSize); });
    case Kind::kRemove: return Start(w, Step::Publish, [&] { w.session->RemoveAsync(action.from); });
    case Kind::kPublished:
      if (!plan.Note().empty()) report_.Note(entry.ServerPath() + ": " + plan.Note());
      return Uploaded(w);
    case Kind::kFailed:
      entry.partial_on_server = false;  // whole, but not under its name
      return FailEntry(w, plan.Why(), plan.FailureOutcome(), Retry::ByResult);
  }
}

void BatchRun::PublishStepDone(Worker& w, const RemoteResult& result) {
  using Answer = PublishPlan::Answer;
  Answer answer = result.Done() ? Answer::kDone : w.session->Connected() ? Answer::kRefused : Answer::kLost;
  // A server that cannot give a size cannot tell a file from a directory:
  // taken for the file it most likely is.
  if (answer == Answer::kRefused && w.job.publish->Current().kind == PublishPlan::Action::Kind::kAskSize &&
      UnknownToServer(result.outcome))
    answer = Answer::kDone;
  w.job.publish->Answered(answer, result.outcome, result.said);
  NextPublishStep(w);
}

void BatchRun::Uploaded(Worker& w) {
  CountUploaded(Current(w), w.job.verified);
  w.job.progress = 0;
  SetTimeOrFinish(w);
}

// The server holds the entry's file whole under its name.
void BatchRun::CountUploaded(const UploadEntry& entry, const std::string& verified) {
  ++tally_.uploaded;
  tally_.bytes += std::max<int64_t>(0, entry.size);
  Line("uploaded", entry, verified);
}

void BatchRun::SetTimeOrFinish(Worker& w) {
  const UploadEntry& entry = Current(w);
  if (!TimeFollows(entry)) return FinishEntry(w);
  if (TimesAtOnce(w)) {
    w.times_due.emplace_back(entry.ServerPath(), entry.mtime);
    if (w.times_due.size() < kTimesAtOnce) return FinishEntry(w);
    return SetDueTimes(w);
  }
  // The first time set of the run is read back before anything else.
  w.session->SetStoreFollows(times_checked_ && NextGoesStraightToStore(entry));
  SetTime(w, entry.name, entry.mtime);
}

// Once the server's way to set a time is known and checked, the times of
// the files uploaded are set many at once: between the connection's
// stores, or when it has no file to take, a round trip per many files, not
// one per file. Their answers name no file, so a refusal cannot be told
// from another's; it costs that file its time, and the file goes again on
// the next --only-changed run, nothing worse.
bool BatchRun::TimesAtOnce(const Worker& w) const {
  return times_checked_ && time_setter_ == TimeSetter::Works && w.session->Offers(RemoteAbility::kTimesAtOnce);
}

void BatchRun::SetDueTimes(Worker& w) {
  const auto times = std::exchange(w.times_due, {});
  Start(w, Step::SetTimes, [&] { w.session->SetTimesAsync(times); });
}

// An answer that belongs to no time set belongs to some other request: the
// connection's answers no longer pair with its requests, and it is opened
// again.
void BatchRun::DueTimesSet(Worker& w) {
  const std::vector<RemoteOutcome> outcomes = w.session->TimeResults();
  const bool stray = std::any_of(outcomes.begin(), outcomes.end(),
                                 [](RemoteOutcome outcome) { return outcome == RemoteOutcome::kOutOfStep; });
  if (stray && w.session->Connected()) {
    if (w.job.entry) queue_.Finish(*w.job.entry);
    return Reopen(w, Clock::now());
  }
  if (w.job.entry) return FinishEntry(w);
  Next(w);
}

void BatchRun::SetTime(Worker& w, const std::string& path, int64_t seconds) {
  w.job.time_path = path;
  w.job.time_value = seconds;
  Start(w, Step::SetTime, [&] { w.session->SetTimeAsync(path, seconds); });
}

// The first time set that works is read back, once per run: whether the
// server keeps what it was told. A server with no way to set a time keeps
// its own time of the upload.
void BatchRun::TimeSet(Worker& w, const RemoteResult& result) {
  const bool connected = w.session->Connected();
  if (result.Done()) {
    if (time_setter_ == TimeSetter::Unknown) time_setter_ = TimeSetter::Works;
    if (w.job.probing_time || !std::exchange(times_checked_, true))
      return Start(w, Step::ReadTime, [&] { w.session->StatAsync(w.job.time_path, RemoteFact::kTime); });
  } else if (result.outcome == RemoteOutcome::kUnsupported && time_setter_ == TimeSetter::Unknown) {
    time_setter_ = TimeSetter::None;
  }
  if (!connected && w.job.probing_time) times_checked_ = false;  // the check never came to an end
  EndTimeSetting(w, result);
}

// A server that takes a time set and keeps its own time shows it here, once
// per run: from then on a time not older than the local one counts as
// unchanged, and no time is set any more.
void BatchRun::TimeRead(Worker& w, const RemoteResult& result) {
  const int64_t kept = w.session->Facts().time;
  if (!w.session->Connected()) {
    times_checked_ = false;  // not known yet: the next time set asks again
  } else if (result.Done() && kept >= 0 && kept != w.job.time_value) {
    time_setter_ = TimeSetter::None;
  }
  EndTimeSetting(w, result);
}

// A time set to tell how the server keeps times decides the comparison that
// asked for it; any other ends its entry, which is uploaded already.
void BatchRun::EndTimeSetting(Worker& w, const RemoteResult& result) {
  const bool probe = std::exchange(w.job.probing_time, false);
  if (!w.session->Connected()) {
    if (probe) return FailOnReply(w, result);
    return FinishEntry(w);
  }
  if (probe) return DecideByTime(w);
  FinishEntry(w);
}

// A failed entry's temporary file is removed, its old file first renamed
// back where a publish cut off may have left it aside.
void BatchRun::StartCleanup(Worker& w) {
  w.job.cleanup = cleanups_.back();
  cleanups_.pop_back();
  const UploadEntry& entry = queue_[*w.job.cleanup];
  if (entry.old_aside)
    return Start(w, Step::Restore, [&] { w.session->RenameAsync(AsidePath(entry), entry.ServerPath()); });
  Start(w, Step::Cleanup, [&] { w.session->RemoveAsync(TemporaryPath(entry)); });
}

void BatchRun::RestoreDone(Worker& w, const RemoteResult& result) {
  UploadEntry& entry = queue_[*w.job.cleanup];
  if (!w.session->Connected()) {
    cleanups_.push_back(*w.job.cleanup);
    return ConnectionLost(w, result.said);
  }
  // Refused: it never left, or the new file got in before the line dropped.
  if (!result.Done())
    report_.Note("the old file " + entry.ServerPath() + " may be left as " + AsidePath(entry) + ": " + result.said);
  entry.old_aside = false;
  Start(w, Step::Cleanup, [&] { w.session->RemoveAsync(TemporaryPath(entry)); });
}

void BatchRun::CleanupDone(Worker& w, const RemoteResult& result) {
  const size_t index = *w.job.cleanup;
  if (!w.session->Connected()) {
    cleanups_.push_back(index);
    return ConnectionLost(w, result.said);
  }
  queue_.Finish(index);
  Next(w);
}

}  // namespace batch
