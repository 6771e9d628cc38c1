/*
 * Reads a small text file into lines and writes lines back through FileReplacer. The text is split
 * only after the whole read has succeeded, so a failure leaves the caller's list empty.
 */
#include "platform/line_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_replacer.h"

namespace {

int ReadAll(int fd, std::string& text) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// Blank lines are kept but a final line end adds none: "a\n\nb\n" gives "a", "" and "b".
void SplitLines(const std::string& text, std::vector<std::string>& lines) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

int ReadLineFile(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer; the file type is checked on the
  // open descriptor afterwards.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  struct stat st {};
  std::string text;
  int failure = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (failure == 0) failure = ReadAll(fd, text);
  ::close(fd);
  if (failure == 0) SplitLines(text, lines);
  return failure;
}

int ReplaceLineFile(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // Cleared so that an older error is not reported below; EIO stands in when the failing step set
  // no errno.
  errno = 0;
  FileReplacer file(path);
  file.SetMode(0600);
  if (file.IsOpen() &&
      file.Write(text.data(), static_cast<int64_t>(text.size())) == static_cast<int64_t>(text.size()) && file.Commit())
    return 0;
  return errno ? errno : EIO;
}
