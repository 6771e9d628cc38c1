/*
 * Works out the settings folder from the environment, falling back to the password database, and
 * creates the missing folders above a file.
 */
#include "platform/config_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* user = ::getpwuid(::getuid());
  return user && user->pw_dir ? user->pw_dir : "";
}

std::string SelvaronConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/selvaron";
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.config/selvaron";
}

int MakeFoldersOf(const std::string& path, std::string& failed_folder) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return 0;
  const std::string folder = path.substr(0, slash);
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return 0;
  // Parents come first, since mkdir makes a single level: for /a/b/c/file with only /a present,
  // /a/b is made, then /a/b/c.
  if (const int failure = MakeFoldersOf(folder, failed_folder)) return failure;
  // EEXIST counts as success because another process may create the folder after the stat.
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  failed_folder = folder;
  return errno;
}
