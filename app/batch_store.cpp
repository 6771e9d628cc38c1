// The store of an entry: resumed where it was cut off, verified, published
// under its name, its time set.
#include "app/batch_session.h"

#include <algorithm>
#include <utility>

#include "app/local_file_state.h"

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
  if (entry.partial_on_server && entry.size > 0 && !Lacks(Extra::Rest))
    return Start(w, Step::ResumeSize, [&] { w.client->SizeAsync(StoreName(entry)); });
  Store(w, 0);
}

void BatchRun::ResumeSizeDone(Worker& w, uint16_t error) {
  if (!w.client->Connected()) return FailOnReply(w, error);
  const UploadEntry& entry = Current(w);
  const int64_t there = error == 0 ? w.client->RemoteSize() : -1;
  Store(w, there > 0 && there <= entry.sent_bytes && there < entry.size ? there : 0);
}

// With an offset, the store asks the server to restart there (REST); a
// server that refuses gets the whole file, and so does a local file changed
// since the store that was cut off.
void BatchRun::Store(Worker& w, int64_t resume_at) {
  UploadEntry& entry = Current(w);
  ++entry.attempts;
  entry.partial_on_server = false;
  if (resume_at > 0 && !StillTheFileStored(entry)) resume_at = 0;
  entry.store_read = LocalFileStateOf(entry.local_file);
  w.job.resuming = resume_at > 0;
  w.job.setbacks = w.client->PipeliningSetbacks();
  w.client->SetStoreFollows(StoreFollows(w, entry));
  if (options_.atomic) w.client->SetReplaces(entry.name);
  HandStoreSource(w, entry);
  Start(w, Step::Put, [&] { w.client->PutAsync(entry.local_file, StoreName(entry), resume_at); });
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
  if (!options_.verify || !features_ || features_->hash_command.empty()) return;
  w.store_source = DigestingSource::Open(entry.local_file, features_->digest);
  if (w.store_source && !w.client->SetStoreSource(w.store_source.get())) w.store_source.reset();
}

// Whether the next file's store comes right after this store: its passive
// command may then go out before this store is answered. Whichever
// connection takes that file, a passive reply nobody uses costs nothing but
// its line; but the times set many at once after this store would go out
// first and make it stale, costing a passive command more.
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
  const std::optional<size_t> next = queue_.Peek(Clock::now());
  return next && queue_[*next].server_dir == entry.server_dir && GoesStraightToStore(*next);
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

// A server that mishandled a pipelined store is no fault of the file: it
// goes again, without what the server mishandled and without counting as
// an attempt.
void BatchRun::RepeatAfterPipeliningSetback(Worker& w) {
  UploadEntry& entry = Current(w);
  --entry.attempts;
  entry.partial_on_server = false;
  w.job.progress = 0;
  if (w.client->Connected()) return Store(w, 0);
  // The server's confusion ended the session: a new one, at once and
  // whatever --retries says.
  queue_.PutBack(*w.job.entry, Clock::now());
  Reopen(w, Clock::now());
}

void BatchRun::PutDone(Worker& w, uint16_t error) {
  UploadEntry& entry = Current(w);
  if (error != 0 && w.client->PipeliningSetbacks() != w.job.setbacks) return RepeatAfterPipeliningSetback(w);
  // A server that does not restart stores gets the whole file, at once.
  if (error != 0 && w.job.resuming && w.client->Connected() && NotImplemented(w.client->ReplyCode())) {
    lacking_.insert(Extra::Rest);
    --entry.attempts;
    return Store(w, 0);
  }
  if (error != 0) {
    // A store the server accepted truncated the old file first: whatever
    // arrived before the cut is ours, and a further attempt can resume it.
    entry.partial_on_server = w.client->TransferAccepted() && w.job.progress > 0;
    entry.sent_bytes = w.job.progress;
    // Read through a digest, the file has no name the client could give.
    const bool unread = w.store_source && w.store_source->ReadFailed();
    const std::string why = unread ? "426 Error reading local file " + entry.local_file : w.client->SequenceFailure();
    return FailEntry(w, why, error, Retry::ByResult);
  }
  if (!options_.verify) return Publish(w);
  Start(w, Step::VerifySize, [&] { w.client->SizeAsync(StoreName(entry)); });
}

void BatchRun::VerifySizeDone(Worker& w, uint16_t error) {
  const UploadEntry& entry = Current(w);
  if (error != 0) return FailEntry(w, "cannot verify the size: " + w.client->CommandFailure(), error, Retry::ByResult);
  if (w.client->RemoteSize() != entry.size)
    return FailEntry(w,
                     "verify: the server holds " + std::to_string(w.client->RemoteSize()) + " bytes, not " +
                         std::to_string(entry.size),
                     error, Retry::Allowed);
  if (!features_ || features_->hash_command.empty()) {
    w.job.verified = "size verified: the server offers no hash";
    return Publish(w);
  }
  // Nothing but its size to compare, and servers refuse to hash it
  // (proftpd: "501 XSHA256 requires end (0) greater than start (0)").
  if (entry.size == 0) {
    w.job.verified = "size verified: the file is empty";
    return Publish(w);
  }
  Start(w, Step::VerifyHash, [&] { w.client->CommandAsync(features_->hash_command + " " + StoreName(entry)); });
}

// A hash the server offered is compared, or the file fails: a verify that
// compared nothing must not pass for one that did.
void BatchRun::VerifyHashDone(Worker& w, uint16_t error) {
  const std::string reply = w.client->LastResponse();
  const std::string label = DigestLabel(features_->digest);
  const std::string command = features_->hash_command;
  if (error != 0 || (reply.size() > 0 && reply[0] != '2')) {
    if (!w.client->Connected()) return FailOnReply(w, error);
    return FailEntry(w, "verify: the server refused the " + label + " hash (" + command + "): " +
                            w.client->CommandFailure(), error, Retry::ByResult);
  }
  const std::string ours = w.store_source ? w.store_source->Hex() : "";
  if (ours.empty())
    return FailEntry(w, "verify: cannot compute the local file's " + label + " hash", 0, Retry::Allowed);
  const std::string theirs = DigestInReply(reply);
  if (theirs.size() != ours.size())
    return FailEntry(w, "verify: the server's answer to " + command + " holds no " + label + " hash: " +
                            w.client->CommandFailure(), 0, Retry::Never);
  if (theirs != ours)
    return FailEntry(w, "verify: the server's " + label + " differs from the local file's", 0, Retry::Allowed);
  w.job.verified = label + " verified";
  Publish(w);
}

// With --atomic the upload takes the old file's place only now that it
// arrived whole (and, with --verify, checked).
void BatchRun::Publish(Worker& w) {
  if (!options_.atomic) return Uploaded(w);
  const UploadEntry& entry = Current(w);
  w.job.publish.emplace(TemporaryName(entry.name, run_mark_), entry.name, AsideName(entry.name, run_mark_),
                        entry.old_aside);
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
    case Kind::kRename: return Start(w, Step::Publish, [&] { w.client->RenameAsync(action.from, action.to); });
    case Kind::kAskSize: return Start(w, Step::Publish, [&] { w.client->SizeAsync(action.from); });
    case Kind::kRemove: return Start(w, Step::Publish, [&] { w.client->DeleteAsync(action.from); });
    case Kind::kPublished:
      if (!plan.Note().empty()) report_.Note(entry.ServerPath() + ": " + plan.Note());
      return Uploaded(w);
    case Kind::kFailed:
      entry.partial_on_server = false;  // whole, but not under its name
      return FailEntry(w, plan.Why(), static_cast<uint16_t>(plan.FailureCode()), Retry::ByResult);
  }
}

void BatchRun::PublishStepDone(Worker& w, uint16_t error) {
  using Answer = PublishPlan::Answer;
  Answer answer = error == 0 ? Answer::kDone : w.client->Connected() ? Answer::kRefused : Answer::kLost;
  // A server without SIZE cannot tell a file from a directory: taken for
  // the file it most likely is.
  if (answer == Answer::kRefused && w.job.publish->Current().kind == PublishPlan::Action::Kind::kAskSize &&
      NotImplemented(w.client->ReplyCode()))
    answer = Answer::kDone;
  w.job.publish->Answered(answer, error, w.client->SequenceFailure());
  NextPublishStep(w);
}

void BatchRun::Uploaded(Worker& w) {
  const UploadEntry& entry = Current(w);
  ++tally_.uploaded;
  tally_.bytes += std::max<int64_t>(0, entry.size);
  w.job.progress = 0;
  Line("uploaded", entry, w.job.verified);
  SetTimeOrFinish(w);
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
  w.client->SetStoreFollows(times_checked_ && NextGoesStraightToStore(entry));
  SetTime(w, TimeStep(), entry.name, entry.mtime);
}

// Once the server's way to set a time is known and checked, the times of
// the files uploaded are set many at once: between the connection's
// stores, or when it has no file to take, a round trip per many files, not
// one per file. Their answers name no file, so a refusal cannot be told
// from another's; it costs that file its time, and the file goes again on
// the next --only-changed run, nothing worse.
bool BatchRun::TimesAtOnce(const Worker& w) const {
  return times_checked_ && (time_setter_ == TimeSetter::Mfmt || time_setter_ == TimeSetter::MdtmSet) &&
         options_.pipelining && w.client->Offers(RemoteFeature::kQuestionsAtOnce);
}

void BatchRun::SetDueTimes(Worker& w) {
  const auto times = std::exchange(w.times_due, {});
  const TimeCommand command = time_setter_ == TimeSetter::MdtmSet ? TimeCommand::kMdtmSet : TimeCommand::kMfmt;
  Start(w, Step::SetTimes, [&] { w.client->SetTimesAsync(times, command); });
}

// A reply no time set gives (a passive reply, a preliminary one) belongs to
// some other command: the connection's replies no longer pair with its
// commands, and it is opened again.
void BatchRun::DueTimesSet(Worker& w, uint16_t /*error*/) {
  const std::vector<int> codes = w.client->CommandCodes();
  const bool stray = std::any_of(codes.begin(), codes.end(), [](int code) {
    return code < 200 || (code >= 300 && code < 400) || code >= 600;
  });
  if (stray && w.client->Connected()) {
    if (w.job.entry) queue_.Finish(*w.job.entry);
    return Reopen(w, Clock::now());
  }
  if (w.job.entry) return FinishEntry(w);
  Next(w);
}

// The way this server took so far; MFMT until one is known.
Step BatchRun::TimeStep() const { return time_setter_ == TimeSetter::MdtmSet ? Step::MdtmSet : Step::Mfmt; }

void BatchRun::SetTime(Worker& w, Step step, const std::string& path, int64_t seconds) {
  w.job.time_path = path;
  w.job.time_value = seconds;
  const TimeCommand command = step == Step::Mfmt ? TimeCommand::kMfmt : TimeCommand::kMdtmSet;
  Start(w, step, [&] { w.client->SetTimeAsync(path, seconds, command); });
}

// The first time set tells which command this server takes: MFMT, else MDTM
// with a time; neither, and the server's own time of the upload serves.
// A refused MFMT is followed by MDTM with a time whatever another
// connection learned meanwhile, unless that was MFMT itself or nothing:
// otherwise this file would keep its upload time and go again next run.
void BatchRun::TimeSet(Worker& w, Step step, uint16_t error) {
  const bool connected = w.client->Connected();
  if (error == 0) {
    if (time_setter_ == TimeSetter::Unknown)
      time_setter_ = step == Step::Mfmt ? TimeSetter::Mfmt : TimeSetter::MdtmSet;
    if (w.job.probing_time || !std::exchange(times_checked_, true))
      return Start(w, Step::ReadTime, [&] { w.client->TimeAsync(w.job.time_path); });
  } else if (step == Step::Mfmt && connected && time_setter_ != TimeSetter::Mfmt &&
             time_setter_ != TimeSetter::None) {
    return SetTime(w, Step::MdtmSet, w.job.time_path, w.job.time_value);
  } else if (step == Step::MdtmSet && time_setter_ == TimeSetter::Unknown) {
    time_setter_ = TimeSetter::None;
  }
  if (!connected && w.job.probing_time) times_checked_ = false;  // the check never came to an end
  EndTimeSetting(w, error);
}

// A server that takes a time set and keeps its own time shows it here, once
// per run: from then on a time not older than the local one counts as
// unchanged, and no time is set any more.
void BatchRun::TimeRead(Worker& w, uint16_t error) {
  if (!w.client->Connected()) {
    times_checked_ = false;  // not known yet: the next time set asks again
  } else if (error == 0 && w.client->RemoteFileTime() >= 0 && w.client->RemoteFileTime() != w.job.time_value) {
    time_setter_ = TimeSetter::None;
  }
  EndTimeSetting(w, error);
}

// A time set to tell how the server keeps times decides the comparison that
// asked for it; any other ends its entry, which is uploaded already.
void BatchRun::EndTimeSetting(Worker& w, uint16_t error) {
  const bool probe = std::exchange(w.job.probing_time, false);
  if (!w.client->Connected()) {
    if (probe) return FailOnReply(w, error);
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
    return Start(w, Step::Restore, [&] { w.client->RenameAsync(AsidePath(entry), entry.ServerPath()); });
  Start(w, Step::Cleanup, [&] { w.client->DeleteAsync(TemporaryPath(entry)); });
}

void BatchRun::RestoreDone(Worker& w, uint16_t error) {
  UploadEntry& entry = queue_[*w.job.cleanup];
  if (!w.client->Connected()) {
    cleanups_.push_back(*w.job.cleanup);
    return ConnectionLost(w, w.client->CommandFailure());
  }
  // Refused: it never left, or the new file got in before the line dropped.
  if (error != 0)
    report_.Note("the old file " + entry.ServerPath() + " may be left as " + AsidePath(entry) + ": " +
                 w.client->CommandFailure());
  entry.old_aside = false;
  Start(w, Step::Cleanup, [&] { w.client->DeleteAsync(TemporaryPath(entry)); });
}

void BatchRun::CleanupDone(Worker& w) {
  const size_t index = *w.job.cleanup;
  if (!w.client->Connected()) {
    cleanups_.push_back(index);
    return ConnectionLost(w, w.client->CommandFailure());
  }
  queue_.Finish(index);
  Next(w);
}

}  // namespace batch
