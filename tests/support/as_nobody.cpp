#include "tests/support/as_nobody.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

std::optional<UserIds> NobodyIds() {
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) return std::nullopt;
  return UserIds{nobody->pw_uid, nobody->pw_gid};
}

int RunAsNobody(const std::vector<std::string>& argv) {
  std::vector<const char*> args{"runuser", "-u", "nobody", "--"};
  for (const std::string& arg : argv) args.push_back(arg.c_str());
  args.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::execv("/usr/sbin/runuser", const_cast<char* const*>(args.data()));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> SortedNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
