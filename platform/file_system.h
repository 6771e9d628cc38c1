#pragma once
// Paths and file look-ups.
#include <cstdint>
#include <string>

// The process's working directory; empty if it cannot be determined.
std::string GetCurrentDir();

// `name` made absolute against the working directory, with "." and ".."
// segments and doubled separators resolved textually.
std::string ExpandFileName(const std::string& name);

// Size in bytes of the file `name` (expanded to a full path first); a
// directory counts as 0 bytes; -1 when nothing of that name exists.
int64_t FindFileSize(const std::string& name);

// The part of `path` after its last "/": the whole text when it holds none.
std::string ExtractFileName(const std::string& path);
