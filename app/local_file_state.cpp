/*
 * Takes a file's size, times and identity from a single stat call, so they belong together.
 */
#include "app/local_file_state.h"

#include <sys/stat.h>

namespace {

// The cast comes before the product to keep it in 64 bits: 2 s and 5 ns give 2000000005.
int64_t Nanoseconds(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec; }

}  // namespace

std::optional<LocalFileState> LocalFileStateOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return LocalFileState{.size = static_cast<int64_t>(info.st_size),
                        .modified_ns = Nanoseconds(info.st_mtim),
                        .changed_ns = Nanoseconds(info.st_ctim),
                        .device = static_cast<uint64_t>(info.st_dev),
                        .inode = static_cast<uint64_t>(info.st_ino)};
}
