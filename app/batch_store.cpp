// The store of an entry: resumed where it was cut off, verified, published
// under its name, its time set.
#include "app/batch_session.h"

#include <algorithm>
#include <utility>

#include "app/file_digest.h"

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
// server that refuses gets the whole file.
void BatchRun::Store(Worker& w, int64_t resume_at) {
  UploadEntry& entry = Current(w);
  ++entry.attempts;
  entry.partial_on_server = false;
  w.job.resuming = resume_at > 0;
  w.job.setbacks = w.client->PipeliningSetbacks();
  w.client->SetStoreFollows(StoreFollows(entry));
  Start(w, Step::Put, [&] { w.client->PutAsync(entry.local_file, StoreName(entry), resume_at); });
}

// Whether the next file's store comes right after this store: its passive
// command may then go out before this store is answered. Whichever
// connection takes that file, a passive reply nobody uses costs nothing but
// its line.
bool BatchRun::StoreFollows(const UploadEntry& entry) const {
  if (options_.atomic || options_.verify || TimeFollows(entry)) return false;
  return NextGoesStraightToStore(entry);
}

bool BatchRun::TimeFollows(const UploadEntry& entry) const {
  return options_.only_changed && entry.mtime >= 0 && time_setter_ != TimeSetter::None;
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
  if (const FileAnswer* size = KnownAnswer(index, FileQuestion::Asks::kSize)) return !TimeDecides(entry, *size);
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
    return FailEntry(w, w.client->SequenceFailure(), error, Retry::ByResult);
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
  if (!features_ || features_->hash_command.empty()) return Publish(w);
  Start(w, Step::VerifyHash, [&] { w.client->CommandAsync(features_->hash_command + " " + StoreName(entry)); });
}

void BatchRun::VerifyHashDone(Worker& w, uint16_t error) {
  const UploadEntry& entry = Current(w);
  const std::string reply = w.client->LastResponse();
  if (error != 0 || (reply.size() > 0 && reply[0] != '2')) {
    if (!w.client->Connected()) return FailOnReply(w, error);
    // A server that lists the command but will not hash this file: the size
    // has been checked, which is what is left.
    if (NotImplemented(w.client->ReplyCode())) features_->hash_command.clear();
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
  Start(w, Step::Rename, [&] { w.client->RenameAsync(TemporaryName(entry.name), entry.name); });
}

// Some servers will not rename over an existing file: the old one goes just
// before the rename, once.
void BatchRun::RenameDone(Worker& w, uint16_t error) {
  if (error == 0) return Uploaded(w);
  const int code = w.client->ReplyCode();
  if (w.client->Connected() && code >= 500 && !w.job.target_deleted) {
    w.job.target_deleted = true;
    return Start(w, Step::DeleteTarget, [&] { w.client->DeleteAsync(Current(w).name); });
  }
  Current(w).partial_on_server = false;  // whole, but not under its name
  FailEntry(w, "cannot rename the upload over the old file: " + w.client->SequenceFailure(), error, Retry::ByResult);
}

void BatchRun::DeleteTargetDone(Worker& w, uint16_t error) {
  if (!w.client->Connected()) return FailOnReply(w, error);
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
  if (TimeFollows(entry)) {
    // A command the server may not know gets no passive command behind it:
    // its refusal could be the passive command's as well.
    w.client->SetStoreFollows(time_setter_ != TimeSetter::Unknown && NextGoesStraightToStore(entry));
    if (time_setter_ == TimeSetter::Unknown || time_setter_ == TimeSetter::Mfmt)
      return SetTime(w, Step::Mfmt, entry.name, entry.mtime);
    if (time_setter_ == TimeSetter::MdtmSet) return SetTime(w, Step::MdtmSet, entry.name, entry.mtime);
  }
  FinishEntry(w);
}

void BatchRun::SetTime(Worker& w, Step step, const std::string& path, int64_t seconds) {
  w.job.time_path = path;
  const TimeCommand command = step == Step::Mfmt ? TimeCommand::kMfmt : TimeCommand::kMdtmSet;
  Start(w, step, [&] { w.client->SetTimeAsync(path, seconds, command); });
}

// The first time set tells which command this server takes: MFMT, else MDTM
// with a time; neither, and the server's own time of the upload serves.
void BatchRun::TimeSet(Worker& w, Step step, uint16_t error) {
  if (error == 0) {
    time_setter_ = step == Step::Mfmt ? TimeSetter::Mfmt : TimeSetter::MdtmSet;
  } else if (time_setter_ == TimeSetter::Unknown) {
    if (step == Step::Mfmt && w.client->Connected())
      return SetTime(w, Step::MdtmSet, w.job.time_path, w.client->RemoteFileTime());
    if (step == Step::MdtmSet) time_setter_ = TimeSetter::None;
  }
  const bool probe = std::exchange(w.job.probing_time, false);
  if (!w.client->Connected()) {
    if (probe) return FailOnReply(w, error);
    return FinishEntry(w);
  }
  if (probe) return DecideByTime(w);
  FinishEntry(w);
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
