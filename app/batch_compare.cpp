// --only-changed: whether the server already holds an entry's file.
#include "app/batch_session.h"

#include <algorithm>

namespace batch {

void BatchRun::AfterChangeDir(Worker& w) {
  // A file sent before is not compared again: it is known to differ.
  if (!options_.only_changed || Current(w).attempts > 0) return Upload(w);
  // One listing per directory tells the sizes of all its files; a file
  // whose size differs (or that is missing) needs no question of its own.
  const std::string& dir = Current(w).server_dir;
  if (directories_.find(dir) == directories_.end() && !Lacks(Extra::Listing)) {
    directories_[dir];  // asked: the others ask file by file meanwhile
    return Start(w, Step::ListDir, [&] { w.session->ListSizesAsync(dir); });
  }
  CompareWithServer(w);
}

void BatchRun::ListDirDone(Worker& w, const RemoteResult& result) {
  DirectorySizes& dir = directories_[Current(w).server_dir];
  const auto sizes = w.session->DirectorySizes();
  dir.known = result.Done() && sizes.has_value();
  if (dir.known) dir.sizes = *sizes;
  if (!dir.known && UnknownToServer(result.outcome)) lacking_.insert(Extra::Listing);
  if (!w.session->Connected()) return FailOnReply(w, result);
  CompareWithServer(w);
}

void BatchRun::CompareWithServer(Worker& w) {
  const UploadEntry& entry = Current(w);
  const auto dir = directories_.find(entry.server_dir);
  if (dir != directories_.end() && dir->second.known) {
    const auto size = dir->second.sizes.find(entry.name);
    if (size == dir->second.sizes.end() || size->second != entry.size) return Upload(w);
    if (!Lacks(Extra::Time)) return AskTime(w);
  }
  if (Lacks(Extra::Size)) return Upload(w);
  AskSize(w);
}

void BatchRun::AskSize(Worker& w) {
  if (const FileAnswer* known = KnownAnswer(*w.job.entry, Fact::Size)) return SizeKnown(w, *known);
  if (AskAhead(w)) return;
  Start(w, Step::StatSize, [&] { w.session->StatAsync(NameFrom(w, Current(w)), RemoteFact::kSize); });
}

void BatchRun::AskTime(Worker& w) {
  if (const FileAnswer* known = KnownAnswer(*w.job.entry, Fact::Time)) return TimeKnown(w, *known);
  if (AskAhead(w)) return;
  Start(w, Step::StatTime, [&] { w.session->StatAsync(NameFrom(w, Current(w)), RemoteFact::kTime); });
}

// The name the server knows `entry`'s file by from where `w` is.
std::string BatchRun::NameFrom(const Worker& w, const UploadEntry& entry) const {
  const bool here = w.cwd_known && w.cwd == entry.server_dir;
  return here ? entry.name : entry.ServerPath();
}

void BatchRun::SizeDone(Worker& w, const RemoteResult& result) {
  SizeKnown(w, {.outcome = result.outcome, .value = result.Done() ? w.session->Facts().size : -1, .said = result.said});
}

void BatchRun::SizeKnown(Worker& w, const FileAnswer& answer) {
  if (TimeDecides(Current(w), answer)) return AskTime(w);
  UploadUnanswered(w, {.outcome = answer.outcome, .said = answer.said}, Extra::Size);
}

// Whether the server holds a file of the entry's size, so that its time
// decides; otherwise the file goes up.
bool BatchRun::TimeDecides(const UploadEntry& entry, const FileAnswer& size) const {
  return size.outcome == RemoteOutcome::kDone && size.value == entry.size && !Lacks(Extra::Time);
}

void BatchRun::TimeDone(Worker& w, const RemoteResult& result) {
  TimeKnown(w, {.outcome = result.outcome, .value = result.Done() ? w.session->Facts().time : -1, .said = result.said});
}

void BatchRun::TimeKnown(Worker& w, const FileAnswer& answer) {
  if (answer.outcome != RemoteOutcome::kDone || answer.value < 0 || Current(w).mtime < 0)
    return UploadUnanswered(w, {.outcome = answer.outcome, .said = answer.said}, Extra::Time);
  const UploadEntry& entry = Current(w);
  w.job.server_time = answer.value;
  // Whether the server keeps the times this program sets decides how the
  // times compare. A server not checked yet this run is checked on a file
  // whose time differs: a time older than both is set and read back. Kept,
  // the file goes up, as a changed one; ignored, nothing changed. Cut off
  // in between, the older time still never lets a changed file pass for
  // unchanged.
  if (w.job.server_time != entry.mtime && !times_checked_ && time_setter_ != TimeSetter::None &&
      !options_.dry_run) {
    times_checked_ = true;
    w.job.probing_time = true;
    const int64_t older = std::max<int64_t>(0, std::min(w.job.server_time, entry.mtime) - 1);
    return SetTime(w, NameFrom(w, entry), older);
  }
  DecideByTime(w);
}

// Same size: a server holding the times this program set shows a changed
// file by any other time; one keeping its own upload time (which comes
// after the local file's time, unless the file changed since), only by a
// time older than the local one.
void BatchRun::DecideByTime(Worker& w) {
  const UploadEntry& entry = Current(w);
  const bool times_are_ours = time_setter_ == TimeSetter::Works;
  const bool unchanged =
      times_are_ours ? w.job.server_time == entry.mtime : w.job.server_time >= entry.mtime;
  if (!unchanged) return Upload(w);
  ++tally_.unchanged;
  Line("unchanged", entry, "");
  FinishEntry(w);
}

// A question about the server's copy that did not show it current: the file
// goes up, unless the connection is gone. A server that does not know the
// request is not asked it again.
void BatchRun::UploadUnanswered(Worker& w, const RemoteResult& result, Extra asked) {
  if (!w.session->Connected()) return FailOnReply(w, result);
  if (UnknownToServer(result.outcome)) lacking_.insert(asked);
  Upload(w);
}

}  // namespace batch
