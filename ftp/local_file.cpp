#include "ftp/local_file.h"

#include <algorithm>
#include <limits>

#include "platform/file_system.h"

int32_t LocalFileSize(const std::string& name) {
  const int64_t size = FindFileSize(name);
  return static_cast<int32_t>(std::min<int64_t>(size, std::numeric_limits<int32_t>::max()));
}
