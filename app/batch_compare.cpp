// --only-changed: whether the server already holds an entry's file.
#include "app/batch_session.h"

#include "app/batch_listing.h"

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
    if (!Lacks(Extra::Mdtm)) return Start(w, Step::Mdtm, [&] { w.client->TimeAsync(NameFrom(w)); });
  }
  if (Lacks(Extra::Size)) return Upload(w);
  Start(w, Step::Size, [&] { w.client->SizeAsync(NameFrom(w)); });
}

// The name the server knows the entry's file by from where `w` is.
std::string BatchRun::NameFrom(Worker& w) {
  const UploadEntry& entry = Current(w);
  const bool here = w.cwd_known && w.cwd == entry.server_dir;
  return here ? entry.name : entry.ServerPath();
}

void BatchRun::SizeDone(Worker& w, uint16_t error) {
  if (error == 0 && w.client->RemoteSize() == Current(w).size && !Lacks(Extra::Mdtm))
    return Start(w, Step::Mdtm, [&] { w.client->TimeAsync(NameFrom(w)); });
  UploadUnanswered(w, error, Extra::Size);
}

void BatchRun::MdtmDone(Worker& w, uint16_t error) {
  if (error != 0 || w.client->RemoteFileTime() < 0 || Current(w).mtime < 0)
    return UploadUnanswered(w, error, Extra::Mdtm);
  w.job.server_time = w.client->RemoteFileTime();
  // Whether the server keeps the times this program sets decides how the
  // times compare; a server not asked yet is asked by setting the file's
  // time to the one it already has, which changes nothing.
  if (w.job.server_time != Current(w).mtime && time_setter_ == TimeSetter::Unknown && !options_.dry_run) {
    w.job.probing_time = true;
    return SetTime(w, Step::Mfmt, NameFrom(w), w.job.server_time);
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
void BatchRun::UploadUnanswered(Worker& w, uint16_t error, Extra asked) {
  if (!w.client->Connected()) return FailOnReply(w, error);
  if (error != 0 && NotImplemented(w.client->ReplyCode())) lacking_.insert(asked);
  Upload(w);
}

}  // namespace batch
