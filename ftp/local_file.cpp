/*
 * Looks up local file sizes through the platform layer.
 */
#include "ftp/local_file.h"

#include "platform/file_system.h"

// The name is passed on as given, not expanded here.
int64_t LocalFileSize(const std::string& name) { return FindFileSize(name); }
