#pragma once
// Size of a local file as the restart logic needs it.
#include <cstdint>
#include <string>

// Size in bytes of `name` (expanded to a full path), or -1 when it is not
// found.
int64_t LocalFileSize(const std::string& name);
