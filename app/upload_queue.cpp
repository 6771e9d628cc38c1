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
  std::set<std::string> passed;  // paths of waiting entries that cannot go yet
  for (size_t index : waiting_) {
    const std::string path = entries_[index].ServerPath();
    if (under_way_.count(path) != 0 || passed.count(path) != 0 || not_before_[index] > now) {
      passed.insert(path);
      continue;
    }
    return index;
  }
  return std::nullopt;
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
