/*
 * Path helpers that work on the text of a name, and size and existence checks that ask stat. Both
 * size look-ups pass the name through ExpandFileName first, while FileMissing hands its path to
 * stat as given.
 */
#include "platform/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

std::string GetCurrentDir() {
  std::vector<char> buffer(PATH_MAX + 1);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    // ERANGE means the path did not fit, so the buffer doubles until it does; any other failure
    // ends in an empty string.
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string ResolveAgainst(const std::string& directory, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return directory + "/" + name;
}

std::string ExpandFileName(const std::string& name) {
  std::string joined = (!name.empty() && name[0] == '/') ? name : GetCurrentDir() + "/" + name;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string part = joined.substr(start, end - start);
    if (part == "..") {
      // At the root there is nothing left to drop: "/../x" gives "/x", and "/a/./b//../c" gives
      // "/a/c".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result;
  for (const auto& part : parts) result += "/" + part;
  return result.empty() ? "/" : result;
}

int64_t FindFileSize(const std::string& name) {
  struct stat st {};
  if (::stat(ExpandFileName(name).c_str(), &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
}

int64_t RegularFileSize(const std::string& name) {
  struct stat st {};
  if (::stat(ExpandFileName(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool FileMissing(const std::string& path) {
  struct stat st {};
  // errno means something only after stat has failed, hence the order of the two tests.
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

std::string ExtractFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A path that ends in "/" gives an empty name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
