#include "app/session_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "app/terminal_text.h"

namespace {

std::string LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// A server's reply is read in a terminal too (cat, less): it must neither
// start a line that seems to come from elsewhere nor send the terminal
// commands.
std::string OneSafeLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return TerminalSafe(text);
}

}  // namespace

bool SessionLog::Open(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  file_.reset(::fdopen(fd, "a"));
  if (!file_) {
    error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  Write("", "selvaron --batch: run started");
  return true;
}

void SessionLog::Connection(int number, const std::string& line) { Write("#" + std::to_string(number) + " ", line); }

void SessionLog::Run(const std::string& line) { Write("", line); }

void SessionLog::Write(const std::string& marker, const std::string& line) {
  if (!file_) return;
  std::fprintf(file_.get(), "%s %s%s\n", LocalTimeNow().c_str(), marker.c_str(), OneSafeLine(line).c_str());
  std::fflush(file_.get());
}
