// Many files of one server directory stored in one request, where the
// session offers it: the requests of several files go out together, so a
// round trip is paid a few times for them all, not a few times per file.
// Each file still ends on its own: uploaded, or failed and tried again as a
// file stored alone would be.
#include "app/batch_session.h"

#include <algorithm>

namespace batch {

// Only a file whose store is all its upload: nothing to compare after it
// (--verify), no temporary name to publish (--atomic). Its time goes with
// it once the run knows the server keeps the times it is given; until
// then the file goes alone, so that its time set is read back.
bool BatchRun::StoresTogether(const Worker& w, const UploadEntry& entry) const {
  if (options_.atomic || options_.verify || options_.dry_run) return false;
  if (!w.session->Offers(RemoteAbility::kStoreMany)) return false;
  return !TimeFollows(entry) || (times_checked_ && time_setter_ == TimeSetter::Works);
}

// The current entry takes along the entries after it that go straight to
// their store in its directory, which `w` is in; false where none does,
// and it goes alone.
bool BatchRun::StoreWithFollowers(Worker& w) {
  const UploadEntry& first = Current(w);
  if (!StoresTogether(w, first) || !w.cwd_known || w.cwd != first.server_dir) return false;
  std::vector<size_t> entries = TakeFollowers(w, first);
  if (entries.empty()) return false;
  entries.insert(entries.begin(), *w.job.entry);
  StoreMany(w, entries);
  return true;
}

// Taken from the queue in its order, as far as the bound allows.
std::vector<size_t> BatchRun::TakeFollowers(const Worker& w, const UploadEntry& first) {
  std::vector<size_t> taken;
  int64_t bytes = std::max<int64_t>(0, first.size);
  const auto now = Clock::now();
  while (taken.size() + 1 < kStoresAtOnce) {
    const std::optional<size_t> next = NextStraightToStore(first, now);
    if (!next || !StoresTogether(w, queue_[*next]) || bytes + queue_[*next].size > kBytesStoredAtOnce) break;
    bytes += queue_[*next].size;
    taken.push_back(*queue_.Take(now));
  }
  return taken;
}

void BatchRun::StoreMany(Worker& w, const std::vector<size_t>& entries) {
  std::vector<RemoteStore> stores;
  for (size_t index : entries) {
    UploadEntry& entry = queue_[index];
    ++entry.attempts;
    // Each file goes whole: what a cut-off one left on the server is not
    // known file by file.
    entry.partial_on_server = false;
    stores.push_back({.local_file = entry.local_file,
                      .path = entry.ServerPath(),
                      .time = TimeFollows(entry) ? entry.mtime : -1});
  }
  w.job.entry.reset();
  w.job.together = {.entries = entries, .told = std::vector<bool>(entries.size())};
  Start(w, Step::StoreMany, [&] { w.session->StoreManyAsync(stores); });
}

// Raised in the middle of the request: ends the file's entry without a
// request of its own. A file told is a sign of life, as progress is: a
// run of empty files moves no bytes.
void BatchRun::Stored(Worker& w, size_t i, const RemoteResult& result) {
  Job::Together& together = w.job.together;
  if (w.step != Step::StoreMany || i >= together.entries.size() || together.told[i]) return;
  w.last_activity = GetTickCount();
  together.told[i] = true;
  const size_t index = together.entries[i];
  facts_.erase(index);
  if (!result.Done())
    return RetryOrFail(index, result.said, result.outcome, Retry::ByResult, !w.session->Connected());
  together.stored_bytes += std::max<int64_t>(0, queue_[index].size);
  CountUploaded(queue_[index], "");
  queue_.Finish(index);
}

// The files the session did not tell of fail with the request: with the
// connection, or, where the request came to an end without telling, as
// not known to be stored.
void BatchRun::StoreManyDone(Worker& w, const RemoteResult& result) {
  const bool all_told = Untold(w.job).empty();
  if (result.Done() && all_told) return Next(w);
  if (result.Done()) return FailEntry(w, "no answer came for the file", RemoteOutcome::kLost, Retry::Allowed);
  FailEntry(w, result.said, result.outcome, Retry::ByResult);
}

std::vector<size_t> BatchRun::Untold(const Job& job) {
  std::vector<size_t> untold;
  for (size_t i = 0; i < job.together.entries.size(); ++i)
    if (!job.together.told[i]) untold.push_back(job.together.entries[i]);
  return untold;
}

}  // namespace batch
