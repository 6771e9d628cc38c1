#include "app/password_input.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <string_view>

namespace {

// The signals that end the program while it waits for the line; each gives
// the terminal its echo back first.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

// What the handler needs, set before the handlers go in.
int g_terminal = -1;
struct termios g_saved {};

void RestoreAndDie(int signal_number) {
  ::tcsetattr(g_terminal, TCSANOW, &g_saved);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Turns the terminal's echo off for its lifetime.
class EchoOff {
 public:
  explicit EchoOff(int fd) {
    if (!::isatty(fd) || ::tcgetattr(fd, &g_saved) != 0) return;
    g_terminal = fd;
    struct sigaction action {};
    action.sa_handler = RestoreAndDie;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &action, &previous_[i]);
    struct termios quiet = g_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    // Whatever was typed ahead stays input: it is the start of the line.
    active_ = ::tcsetattr(fd, TCSANOW, &quiet) == 0;
    prompted_ = active_ && ::isatty(STDERR_FILENO);
    if (prompted_) WriteToTerminal("Password: ");
  }
  ~EchoOff() {
    if (g_terminal < 0) return;
    const int read_error = errno;  // for the caller of a failed read
    ::tcsetattr(g_terminal, TCSANOW, &g_saved);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    // The line end typed was not echoed either.
    if (prompted_) WriteToTerminal("\n");
    g_terminal = -1;
    errno = read_error;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  static void WriteToTerminal(std::string_view text) {
    if (::write(STDERR_FILENO, text.data(), text.size()) < 0) {
      // Only the look of the terminal suffers.
    }
  }

  struct sigaction previous_[std::size(kEndingSignals)] {};
  bool active_ = false;
  bool prompted_ = false;  // on a terminal of its own
};

}  // namespace

PasswordRead ReadPasswordLine(int fd, size_t max_length, std::string& password) {
  password.clear();
  const EchoOff echo_off(fd);
  bool any = false;
  // One more byte than the password may have, for the "\r" of a "\r\n".
  while (password.size() <= max_length + 1) {
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PasswordRead::kFailed;
    if (n == 0) break;
    any = true;
    if (c == '\n') break;
    password += c;
  }
  if (!any) return PasswordRead::kNothing;
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.size() <= max_length) return PasswordRead::kOk;
  password.clear();
  return PasswordRead::kTooLong;
}
