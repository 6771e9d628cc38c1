// --only-changed: whether the server already holds an entry's file.
#include "app/batch_session.h"

#include "app/batch_listing.h"

#include <algorithm>

namespace batch {

void BatchRun::AfterCwd(Worker& w) {
  // A file sent before is not compared again: it is known to differ.
  if (!options_.only_changed || Current(w).attempts > 0) return Upload(w);
  // One STAT per directory tells the sizes of all its files; a file whose
  // size differs (or that is missing) needs no question of its own.
  const std::string& dir = Current(w).server_dir;
  if (directories_.find(dir) == directories_.end() && !Lacks(Extra::Stat)) {
    directories_[dir];  // asked: the others use SIZE meanwhile
    w.reply = {};
    return Start(w, Step::Stat, [&] { w.client->CommandAsync("STAT " + dir); });
  }
  CompareWithServer(w);
}

void BatchRun::StatDone(Worker& w, uint16_t error) {
  DirectorySizes& dir = directories_[Current(w).server_dir];
  // Past the cap the listing is as good as none.
  dir.known = error == 0 && !w.reply.overflow && ParseStatusListing(w.reply.lines, dir.sizes);
  w.reply = {};
  if (!dir.known && error != 0 && NotImplemented(w.client->ReplyCode())) lacking_.insert(Extra::Stat);
  if (!w.client->Connected()) return FailOnReply(w, error);
  CompareWithServer(w);
}

void BatchRun::CompareWithServer(Worker& w) {
  const UploadEntry& entry = Current(w);
  const auto dir = directories_.find(entry.server_dir);
  if (dir != directories_.end() && dir->second.known) {
    const auto size = dir->second.sizes.find(entry.name);
    if (size == dir->second.sizes.end() || size->second != entry.size) return Upload(w);
    if (!Lacks(Extra::Mdtm)) return AskTime(w);
  }
  if (Lacks(Extra::Size)) return Upload(w);
  AskSize(w);
}

void BatchRun::AskSize(Worker& w) {
  if (const FileAnswer* known = KnownAnswer(*w.job.entry, Fact::Size)) return SizeKnown(w, *known);
  if (AskAhead(w)) return;
  Start(w, Step::Size, [&] { w.client->SizeAsync(NameFrom(w, Current(w))); });
}

void BatchRun::AskTime(Worker& w) {
  if (const FileAnswer* known = KnownAnswer(*w.job.entry, Fact::Time)) return TimeKnown(w, *known);
  if (AskAhead(w)) return;
  Start(w, Step::Mdtm, [&] { w.client->TimeAsync(NameFrom(w, Current(w))); });
}

// The name the server knows `entry`'s file by from where `w` is.
std::string BatchRun::NameFrom(const Worker& w, const UploadEntry& entry) const {
  const bool here = w.cwd_known && w.cwd == entry.server_dir;
  return here ? entry.name : entry.ServerPath();
}

// A refusal of a command the server does not know carries that code, as in
// an answer among others; any other failure keeps the request's result.
FileAnswer BatchRun::AnswerAlone(Worker& w, uint16_t error, int64_t value) {
  const int reply = w.client->ReplyCode();
  const bool unknown_command = error != 0 && w.client->Connected() && NotImplemented(reply);
  return {.code = unknown_command ? reply : error, .value = value};
}

void BatchRun::SizeDone(Worker& w, uint16_t error) { SizeKnown(w, AnswerAlone(w, error, w.client->RemoteSize())); }

void BatchRun::SizeKnown(Worker& w, const FileAnswer& answer) {
  if (TimeDecides(Current(w), answer)) return AskTime(w);
  UploadUnanswered(w, answer.code, Extra::Size);
}

// Whether the server holds a file of the entry's size, so that its time
// decides; otherwise the file goes up.
bool BatchRun::TimeDecides(const UploadEntry& entry, const FileAnswer& size) const {
  return size.code == 0 && size.value == entry.size && !Lacks(Extra::Mdtm);
}

void BatchRun::MdtmDone(Worker& w, uint16_t error) { TimeKnown(w, AnswerAlone(w, error, w.client->RemoteFileTime())); }

void BatchRun::TimeKnown(Worker& w, const FileAnswer& answer) {
  if (answer.code != 0 || answer.value < 0 || Current(w).mtime < 0)
    return UploadUnanswered(w, answer.code, Extra::Mdtm);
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
    return SetTime(w, TimeStep(), NameFrom(w, entry), older);
  }
  DecideByTime(w);
}

// Same size: a server holding the times this program set shows a changed
// file by any other time; one keeping its own upload time (which comes
// after the local file's time, unless the file changed since), only by a
// time older than the local one.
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
void BatchRun::UploadUnanswered(Worker& w, int error, Extra asked) {
  if (!w.client->Connected()) return FailOnReply(w, static_cast<uint16_t>(error));
  if (NotImplemented(error)) lacking_.insert(asked);
  Upload(w);
}

}  // namespace batch
