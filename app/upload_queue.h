#pragma once
// The marked entries of a batch run and the order connections take them in.
// Several connections share one queue; two of them must never write the same
// server file at once (the server would interleave their bytes), so an entry
// waits while another entry for its server path, however spelt, is under
// way, and entries for one path go in list order: the last one in the list
// ends up on the server, as with a single connection.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/local_file_state.h"

struct UploadEntry {
  std::string server_dir;
  std::string local_file;
  std::string name;    // the file name on the server
  int64_t size = -1;   // -1: the local file cannot be read
  int64_t mtime = -1;  // seconds since 1970; -1 when unknown
  int attempts = 0;    // stores begun so far
  int failures = 0;    // transient failures so far
  // A store the server accepted was cut off after `sent_bytes`: the server's
  // copy (or temporary file) holds a prefix of this file, up to that many
  // bytes, so a further attempt may resume it.
  bool partial_on_server = false;
  int64_t sent_bytes = 0;
  // With --atomic: the old server file is, or may be, under its aside name,
  // where a publish cut off left it; renamed back before anything else.
  bool old_aside = false;
  // The local file as the last store began to read it: a resume continues
  // only that file.
  std::optional<LocalFileState> store_read;
  std::string ServerPath() const;
};

// `path` with its levels as the server takes them: "/pub//./x/" is "/pub/x".
std::string NormalServerPath(const std::string& path);

class UploadQueue {
 public:
  using Clock = std::chrono::steady_clock;

  explicit UploadQueue(std::vector<UploadEntry> entries);

  UploadEntry& operator[](size_t index) { return entries_[index]; }
  const UploadEntry& operator[](size_t index) const { return entries_[index]; }
  size_t size() const { return entries_.size(); }

  // The first waiting entry that may start now: its pause is over and no
  // entry for its server path is under way or waiting ahead of it. Marks its
  // path as taken.
  std::optional<size_t> Take(Clock::time_point now);
  // The entry Take would give now, left waiting.
  std::optional<size_t> Peek(Clock::time_point now) const;
  // Up to `count` entries in the order Take would give them were each
  // taken in turn and none finished; left waiting.
  std::vector<size_t> PeekAhead(Clock::time_point now, size_t count) const;
  // The entry is done (or failed for good): its path is free again.
  void Finish(size_t index);
  // The entry goes back to wait, in its list place, until `not_before`.
  void PutBack(size_t index, Clock::time_point not_before);
  // Ends every waiting entry at once (no connection is left to take them).
  std::vector<size_t> TakeAllWaiting();

  bool Waiting() const { return !waiting_.empty(); }
  bool Idle() const { return waiting_.empty() && under_way_.empty(); }

 private:
  std::string PathKey(size_t index) const;

  std::vector<UploadEntry> entries_;
  std::set<size_t> waiting_;  // indices, so list order is kept across put-backs
  std::vector<Clock::time_point> not_before_;
  std::set<std::string> under_way_;  // server paths being written, normalised
};
