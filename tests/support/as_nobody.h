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

// Runs `argv` as nobody and waits for it: its exit code, or -1 when it did
// not exit normally.
int RunAsNobody(const std::vector<std::string>& argv);

// The names in `folder`, sorted: what a failed write may have left behind.
std::vector<std::string> SortedNames(const std::string& folder);
