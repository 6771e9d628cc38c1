#pragma once
// The interactive mode's configuration file over one run: read when the main
// window opens, written back when it closes. A file that is there but cannot
// be read (cut short, a wrong marker, no permission, locked by another
// program, not a regular file) starts the run from the defaults, and those
// must not silently take its place: before the write at the close its bytes
// are kept as NAME.bak (one generation), and when they cannot be kept the
// file is not written at all.
#include <string>

#include "model/config_data.h"
#include "model/config_header.h"

// What the run started from.
enum class ConfigOrigin {
  File,            // read whole
  NoFile,          // nothing there yet: a first start
  UnreadableFile,  // there, but not read: the run started from the defaults
};

// Reads `path` into `settings` and `list`. When that fails the connection
// settings fall back to the defaults, and `list` keeps the complete entries
// read before the failure.
ConfigOrigin LoadInteractiveConfig(const std::string& path, CONFIG_HEADER& settings, CONFIG_LIST& list);

// Writes `settings` and `list` to `path` (see WriteConfigFile). From an
// unreadable file, the file is first copied to BackupPathFor(path); false,
// with nothing written, when that copy fails. After a successful write
// `origin` is File: the file now holds this run's state, and a second write
// must not take the place of the kept copy.
bool SaveInteractiveConfig(const std::string& path, ConfigOrigin& origin, const CONFIG_HEADER& settings,
                           const CONFIG_LIST& list);

// path + ".bak"
std::string BackupPathFor(const std::string& path);
