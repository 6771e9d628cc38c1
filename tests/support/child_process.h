#pragma once
// A program started in its own process group, with stdin from /dev/null and
// stdout and stderr appended to a log file. Stop() (and the destructor) kills
// the program with its group and every process it started, so servers that
// fork a process per session leave nothing behind, and reaps the program.
#include <sys/types.h>

#include <string>
#include <vector>

class ChildProcess {
 public:
  // Throws std::runtime_error when the program cannot be started at all.
  ChildProcess(const std::vector<std::string>& argv, const std::string& log_path);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False once the program has exited; its status is then in ExitDescription().
  bool Running();
  std::string ExitDescription() const;
  void Stop();
  // Sends `signal` to every process the program started, not to the program
  // itself: a server's sessions die (SIGKILL) or freeze (SIGSTOP) while it
  // goes on listening.
  void SignalDescendants(int signal);
  pid_t pid() const { return pid_; }

 private:
  bool Reap(bool wait);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};
