#include "app/upload_queue.h"

std::string UploadEntry::ServerPath() const {
  if (server_dir.empty() || server_dir.back() == '/') return server_dir + name;
  return server_dir + "/" + name;
}

UploadQueue::UploadQueue(std::vector<UploadEntry> entries)
    : entries_(std::move(entries)), not_before_(entries_.size()) {
  for (size_t i = 0; i < entries_.size(); ++i) waiting_.insert(i);
}

std::optional<size_t> UploadQueue::Peek(Clock::time_point now) const {
  const std::vector<size_t> next = PeekAhead(now, 1);
  if (next.empty()) return std::nullopt;
  return next.front();
}

std::vector<size_t> UploadQueue::PeekAhead(Clock::time_point now, size_t count) const {
  std::vector<size_t> ahead;
  // Paths that cannot go yet, or that an entry ahead takes first.
  std::set<std::string> passed;
  for (size_t index : waiting_) {
    if (ahead.size() >= count) break;
    const std::string path = entries_[index].ServerPath();
    const bool free = under_way_.count(path) == 0 && passed.count(path) == 0 && not_before_[index] <= now;
    passed.insert(path);
    if (free) ahead.push_back(index);
  }
  return ahead;
}

std::optional<size_t> UploadQueue::Take(Clock::time_point now) {
  const std::optional<size_t> index = Peek(now);
  if (!index) return index;
  waiting_.erase(*index);
  under_way_.insert(entries_[*index].ServerPath());
  return index;
}

void UploadQueue::Finish(size_t index) { under_way_.erase(entries_[index].ServerPath()); }

void UploadQueue::PutBack(size_t index, Clock::time_point not_before) {
  Finish(index);
  not_before_[index] = not_before;
  waiting_.insert(index);
}

std::vector<size_t> UploadQueue::TakeAllWaiting() {
  std::vector<size_t> taken(waiting_.begin(), waiting_.end());
  waiting_.clear();
  return taken;
}
