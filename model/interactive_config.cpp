/*
 * Loading reports where the settings came from, and the caller hands that value on to the save,
 * which decides by it whether the old bytes are copied aside before the write.
 */
#include "model/interactive_config.h"

#include "model/config_file.h"
#include "platform/file_copy.h"
#include "platform/file_system.h"

namespace {

// An unreadable file that has gone since the start leaves nothing to keep.
bool KeepUnreadBytes(const std::string& path) {
  return FileMissing(path) || CopyFileOver(path, BackupPathFor(path));
}

}  // namespace

ConfigOrigin LoadInteractiveConfig(const std::string& path, CONFIG_HEADER& settings, CONFIG_LIST& list) {
  if (ReadConfigFile(path, settings, list)) return ConfigOrigin::File;
  ApplyConfigDefaults(settings);
  return FileMissing(path) ? ConfigOrigin::NoFile : ConfigOrigin::UnreadableFile;
}

bool SaveInteractiveConfig(const std::string& path, ConfigOrigin& origin, const CONFIG_HEADER& settings,
                           const CONFIG_LIST& list) {
  if (origin == ConfigOrigin::UnreadableFile && !KeepUnreadBytes(path)) return false;
  if (!WriteConfigFile(path, settings, list)) return false;
  // A failed write returns before this line, so `origin` stays UnreadableFile and the next attempt
  // copies the old bytes again first.
  origin = ConfigOrigin::File;
  return true;
}

std::string BackupPathFor(const std::string& path) { return path + ".bak"; }
