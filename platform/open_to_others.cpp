/*
 * Walks from a path up through its parent folders, collecting those that others could change.
 */
#include "platform/open_to_others.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool OpenToOthers(const struct stat& st, bool holds_or_is_the_file) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return true;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
  // The sticky bit excuses only folders from level 2 up; level 0 is the path itself, level 1 its
  // folder.
  return holds_or_is_the_file || !S_ISDIR(st.st_mode) || (st.st_mode & S_ISVTX) == 0;
}

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::vector<std::string> PlacesOpenToOthers(const std::string& path, const std::string& last_folder) {
  std::string last = last_folder;
  while (last.size() > 1 && last.back() == '/') last.pop_back();
  std::vector<std::string> places;
  std::string place = path;
  for (int level = 0; !place.empty(); ++level) {
    struct stat st {};
    if (::stat(place.c_str(), &st) == 0 && OpenToOthers(st, level <= 1)) places.push_back(place);
    // Parent("/") is "/" again, so without the root test the walk would not end.
    if (place == "/" || place == last) break;
    place = Parent(place);
  }
  return places;
}
