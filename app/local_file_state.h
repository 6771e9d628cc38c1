#pragma once
// What tells whether a local file is still the one a store began to send. A
// resumed store adds the rest of the local file to what the server kept,
// which is that file's start only while the file has not changed: not
// rewritten in place (size, times) and not replaced by another (device and
// inode). The change time also catches a rewrite whose modification time
// was put back.
#include <cstdint>
#include <optional>
#include <string>

struct LocalFileState {
  int64_t size = -1;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const LocalFileState&) const = default;
};

// The state of the file at `path`, links followed; nullopt when it cannot be
// looked up.
std::optional<LocalFileState> LocalFileStateOf(const std::string& path);
