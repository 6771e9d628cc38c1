/*
 * Streams the source through a 64 KiB buffer into a FileReplacer, holding the source open under a
 * shared lock where the file system offers one.
 */
#include "platform/file_copy.h"

#include <sys/stat.h>

#include <vector>

#include "platform/file_replacer.h"
#include "platform/file_stream.h"

bool CopyFileOver(const std::string& source, const std::string& target) {
  auto in = FileStream::Open(source, FileAccess::Read, kShareDenyWrite);
  struct stat st {};
  if (!in || ::stat(source.c_str(), &st) != 0) return false;
  FileReplacer out(target);
  if (!out.IsOpen()) return false;
  // Without this, Commit would keep an existing target's permissions.
  out.SetMode(st.st_mode & 07777);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const int64_t n = in->Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (n < 0) return false;
    if (n == 0) break;
    if (out.Write(buffer.data(), n) != n) return false;
  }
  return out.Commit();
}
