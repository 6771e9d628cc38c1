#pragma once
// Paths and file look-ups.
#include <cstdint>
#include <string>

// The process's working directory; empty if it cannot be determined.
std::string GetCurrentDir();

// A relative `name` taken from `directory` (the program's start directory
// for a configuration file named on the command line); an absolute one as
// it stands.
std::string ResolveAgainst(const std::string& directory, const std::string& name);

// `name` made absolute against the working directory, with "." and ".."
// segments and doubled separators resolved textually.
std::string ExpandFileName(const std::string& name);

// Size in bytes of the file `name` (expanded to a full path first); a
// directory counts as 0 bytes; -1 when nothing of that name exists.
int64_t FindFileSize(const std::string& name);

// Size in bytes of the regular file `name` (expanded to a full path first);
// -1 when nothing of that name exists or it is not a regular file: a
// directory, FIFO or device has no bytes an upload could send.
int64_t RegularFileSize(const std::string& name);

// True only when nothing of that name exists (links followed, so a dangling
// link counts as missing). A name that cannot be looked up for any other
// reason, such as a folder the user may not search, counts as present.
bool FileMissing(const std::string& path);

// The part of `path` after its last "/": the whole text when it holds none.
std::string ExtractFileName(const std::string& path);
