// A batch run's entries: taken from the queue in turn, into their server
// directory, and done, failed or put back for another attempt.
#include "app/batch_session.h"

#include <algorithm>

#include "app/retry_policy.h"

namespace batch {

// ---- Entries --------------------------------------------------------------

// Takes the next entry that may go now, a temporary file to remove, or ends
// the connection when nothing is left.
void BatchRun::Next(Worker& w) {
  if (w.job.entry) facts_.erase(*w.job.entry);
  w.job = Job{};
  w.step = Step::Idle;
  if (!w.session->Connected()) return ConnectionLost(w, "connection closed");
  if (!cleanups_.empty()) return StartCleanup(w);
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
  // Times still to set, before the connection waits or ends; none where
  // the server turned out to keep its own.
  if (!w.times_due.empty() && w.session->Connected()) {
    if (TimesAtOnce(w)) return SetDueTimes(w);
    w.times_due.clear();
  }
  if (queue_.Waiting()) {
    w.step = Step::Waiting;
    return;
  }
  if (w.session->Connected())
    Start(w, Step::Quit, [&] { w.session->QuitAsync(); });
  else
    w.step = Step::Finished;
}

void BatchRun::StartEntry(Worker& w, size_t index) {
  w.job.entry = index;
  const UploadEntry& entry = queue_[index];
  // A dry run sends nothing but what the comparison needs, so it never
  // changes directory: the comparison names the whole path.
  if (options_.dry_run || (w.cwd_known && w.cwd == entry.server_dir)) return AfterChangeDir(w);
  w.session->SetStoreFollows(GoesStraightToStore(index));
  Start(w, Step::ChangeDir, [&] { w.session->ChangeDirAsync(entry.server_dir); });
}

void BatchRun::ChangeDirDone(Worker& w, const RemoteResult& result) {
  if (result.Done()) {
    w.cwd = Current(w).server_dir;
    w.cwd_known = true;
    return AfterChangeDir(w);
  }
  w.cwd_known = false;
  if (w.session->Connected() && options_.mkdir && !w.job.mkdir_tried) {
    w.job.mkdir_tried = true;
    w.job.mkd_levels = Levels(Current(w).server_dir);
    w.job.mkd_next = 0;
    return NextMakeDir(w);
  }
  FailEntry(w, "cannot change to the server directory: " + result.said, result.outcome, Retry::ByResult);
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

void BatchRun::NextMakeDir(Worker& w) {
  if (w.job.mkd_next < w.job.mkd_levels.size()) {
    const std::string level = w.job.mkd_levels[w.job.mkd_next++];
    return Start(w, Step::MakeDir, [&] { w.session->MakeDirAsync(level); });
  }
  Start(w, Step::ChangeDir, [&] { w.session->ChangeDirAsync(Current(w).server_dir); });
}

void BatchRun::FinishEntry(Worker& w) {
  if (w.job.entry) queue_.Finish(*w.job.entry);
  Next(w);
}

// The current entry failed. A transient failure puts it back to wait for its
// pause (another connection may take it); a lost connection is opened again.
// Entries stored together that the session has not told of fail alike.
void BatchRun::FailEntry(Worker& w, const std::string& why, RemoteOutcome outcome, Retry retry) {
  const bool lost = !w.session->Connected();
  if (w.job.entry) RetryOrFail(*w.job.entry, why, outcome, retry, lost);
  for (size_t index : Untold(w.job)) RetryOrFail(index, why, outcome, retry, lost);
  w.job = Job{};
  if (lost) return ConnectionLost(w, why);
  Next(w);
}

// Entry `index` failed, its connection `lost` or not: put back while the
// failure may pass and retries are left, else failed for good.
void BatchRun::RetryOrFail(size_t index, const std::string& why, RemoteOutcome outcome, Retry retry, bool lost) {
  UploadEntry& entry = queue_[index];
  const bool transient = retry == Retry::Allowed ||
                         (retry == Retry::ByResult && IsTransientFailure(outcome, lost, logged_in_once_));
  if (transient && entry.failures < options_.retries) {
    const auto pause = RetryPause(++entry.failures);
    Line("retry", entry, AttemptText(entry.failures + 1, options_.retries + 1, pause) + ": " + why);
    queue_.PutBack(index, Clock::now() + pause);
    return;
  }
  Fail(entry, why);
  if (options_.atomic && entry.attempts > 0)
    cleanups_.push_back(index);
  else
    queue_.Finish(index);
}

// The current entry failed with the answer to the request just sent.
void BatchRun::FailOnReply(Worker& w, const RemoteResult& result) {
  FailEntry(w, result.said, result.outcome, Retry::ByResult);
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
  for (const auto& w : workers_) bytes += std::max<int64_t>(0, w->job.progress - w->job.together.stored_bytes);
  report_.Progress(tally_.Files(), bytes, force);
}

}  // namespace batch
