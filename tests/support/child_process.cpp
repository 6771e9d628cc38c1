#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

// Runs between fork and exec, so only async-signal-safe calls.
[[noreturn]] void BecomeProgram(char* const* argv, int log_fd, pid_t parent) {
  ::setpgid(0, 0);
  // A test that crashes must not leave a server listening behind it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  int null_fd = ::open("/dev/null", O_RDONLY);
  ::dup2(null_fd, 0);
  ::dup2(log_fd, 1);
  ::dup2(log_fd, 2);
  // Sockets the test process holds (listening fake servers, data sockets)
  // would otherwise stay open in the server and keep ports busy.
  ::close_range(3, ~0U, 0);
  ::execv(argv[0], argv);
  ::_exit(127);
}

// Every process below root, found through the parent ids in /proc.
std::vector<pid_t> Descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (command) state ppid ...": the command may hold spaces and
    // parentheses, so parse from the last ')'.
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state;
    pid_t parent;
    if (rest >> state >> parent) children.emplace(parent, std::stoi(name));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    pid_t parent = pending.back();
    pending.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      found.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return found;
}

// A process that has not died yet; a zombie has, and holds no socket.
bool StillAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// SIGKILL is delivered, not done: until the killed processes are gone their
// sockets stay open, and a listening socket a session inherited would still
// accept connections on the port the test believes stopped.
void AwaitDeath(const std::vector<pid_t>& pids) {
  for (int round = 0; round < 500; ++round) {
    bool any = false;
    for (pid_t pid : pids) any = any || StillAlive(pid);
    if (!any) return;
    ::usleep(10 * 1000);
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& log_path) {
  if (argv.empty()) throw std::invalid_argument("ChildProcess: empty command");
  std::vector<char*> raw;
  for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);

  int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) throw std::runtime_error("cannot open " + log_path + ": " + std::strerror(errno));
  pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) BecomeProgram(raw.data(), log_fd, parent);
  int fork_errno = errno;
  ::close(log_fd);
  if (pid_ < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(fork_errno));
  // Set the group from this side too, so a Stop() that comes before the
  // child ran its first instruction still finds the group.
  ::setpgid(pid_, pid_);
}

ChildProcess::~ChildProcess() { Stop(); }

void ChildProcess::SignalDescendants(int signal) {
  if (pid_ <= 0 || reaped_) return;
  const std::vector<pid_t> descendants = Descendants(pid_);
  for (pid_t pid : descendants) ::kill(pid, signal);
  if (signal == SIGKILL) AwaitDeath(descendants);
}

bool ChildProcess::Reap(bool wait) {
  if (reaped_) return true;
  pid_t done = ::waitpid(pid_, &status_, wait ? 0 : WNOHANG);
  if (done == pid_ || (done < 0 && errno == ECHILD)) reaped_ = true;
  return reaped_;
}

bool ChildProcess::Running() { return !Reap(false); }

std::string ChildProcess::ExitDescription() const {
  if (!reaped_) return "still running";
  if (WIFEXITED(status_)) return "exited with status " + std::to_string(WEXITSTATUS(status_));
  if (WIFSIGNALED(status_)) return std::string("killed by signal ") + ::strsignal(WTERMSIG(status_));
  return "ended";
}

void ChildProcess::Stop() {
  if (pid_ <= 0) return;
  // Freeze the program first so it starts no new session while its
  // descendants are collected. Servers like vsftpd give each session a
  // session of its own (setsid), which takes it out of the process group,
  // so the group alone does not find them all.
  if (!reaped_ && ::kill(pid_, SIGSTOP) == 0) {
    int status;
    if (::waitpid(pid_, &status, WUNTRACED) == pid_ && !WIFSTOPPED(status)) {
      reaped_ = true;
      status_ = status;
    }
  }
  std::vector<pid_t> killed;
  if (!reaped_) killed = Descendants(pid_);
  for (pid_t descendant : killed) ::kill(descendant, SIGKILL);
  // The group outlives its leader while sessions are open, so it is
  // signalled even when the leader is already gone. Nothing here needs a
  // graceful end: the servers keep no state worth saving.
  ::kill(-pid_, SIGKILL);
  Reap(true);
  AwaitDeath(killed);
  pid_ = -1;
}
