#include "app/upload_queue.h"

#include <utility>

std::string UploadEntry::ServerPath() const {
  if (server_dir.empty() || server_dir.back() == '/') return server_dir + name;
  return server_dir + "/" + name;
}

// One spelling per server path, so two spellings of one file never go up at
// once: no empty or "." levels, ".." taking back the level before it. Taken
// by the letter, as the server is not asked: two paths made one here at most
// wait for each other, where a symbolic link would have kept them apart.
std::string NormalServerPath(const std::string& path) {
  std::vector<std::string> levels;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string level = path.substr(start, end - start);
    if (level == "..") {
      if (!levels.empty() && levels.back() != "..")
        levels.pop_back();
      else if (path[0] != '/')
        levels.push_back(level);
    } else if (!level.empty() && level != ".") {
      levels.push_back(level);
    }
    start = end + 1;
  }
  std::string normal = !path.empty() && path[0] == '/' ? "/" : "";
  for (size_t i = 0; i < levels.size(); ++i) normal += (i > 0 ? "/" : "") + levels[i];
  return normal;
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
    const std::string path = PathKey(index);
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
  under_way_.insert(PathKey(*index));
  return index;
}

void UploadQueue::Finish(size_t index) { under_way_.erase(PathKey(index)); }

std::string UploadQueue::PathKey(size_t index) const { return NormalServerPath(entries_[index].ServerPath()); }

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
