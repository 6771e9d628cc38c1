/*
 * Runs a program as the user nobody and hands back its exit code. RunAsNobody() copies the program
 * to a fresh folder under /tmp, forks, lets the child start runuser on the copy and waits. The
 * copy lives until that function returns, so it outlasts the child. The other functions give
 * nobody's ids and list a folder for comparison.
 */
#include "tests/support/as_nobody.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

std::optional<UserIds> NobodyIds() {
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) return std::nullopt;
  return UserIds{nobody->pw_uid, nobody->pw_gid};
}

ReachableCopy::ReachableCopy(const std::string& program) {
  // /tmp itself, not TMPDIR: that may be as private as the build tree.
  std::string pattern = "/tmp/selvaron-as-nobody-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  namespace fs = std::filesystem;
  // mkdtemp makes the folder with mode 0700, which nobody could not enter, so folder and copy both
  // get 0755.
  const auto everyone_runs = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(folder_, everyone_runs);
  path_ = folder_ + "/" + fs::path(program).filename().string();
  fs::copy_file(program, path_);
  fs::permissions(path_, everyone_runs);
}

ReachableCopy::~ReachableCopy() {
  // Taking an error code keeps remove_all from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::optional<int> RunAsNobody(const std::vector<std::string>& argv) {
  const ReachableCopy program(argv.at(0));
  // Holds pointers into `program` and `argv`, which must stay unchanged until the exec.
  std::vector<const char*> args{"runuser", "-u", "nobody", "--", program.path().c_str()};
  for (size_t i = 1; i < argv.size(); ++i) args.push_back(argv[i].c_str());
  args.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    // The test's own folder may be closed to nobody as well.
    if (::chdir("/") != 0) ::_exit(127);
    ::execv("/usr/sbin/runuser", const_cast<char* const*>(args.data()));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

std::vector<std::string> SortedNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
