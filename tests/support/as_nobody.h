#pragma once
// Root, which runs the tests, ignores file permissions: a test about them
// runs the code in question as the user "nobody", through a small probe
// program, and prepares the files with nobody's ids.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct UserIds {
  uid_t uid;
  gid_t gid;
};

// nobody's ids; none on a system without that user.
std::optional<UserIds> NobodyIds();

// A copy of a program that every user may run, in a fresh folder of its own
// that is removed with it: the build tree may lie in a folder nobody cannot
// enter (a home of mode 0700, a mktemp -d). The program must need nothing
// else from the build tree.
class ReachableCopy {
 public:
  explicit ReachableCopy(const std::string& program);
  ~ReachableCopy();
  ReachableCopy(const ReachableCopy&) = delete;
  ReachableCopy& operator=(const ReachableCopy&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

// Runs `argv` as nobody, the program (argv[0]) from a ReachableCopy, and
// waits for it: its exit code, or none when it did not exit normally.
std::optional<int> RunAsNobody(const std::vector<std::string>& argv);

// The names in `folder`, sorted: what a failed write may have left behind.
std::vector<std::string> SortedNames(const std::string& folder);
