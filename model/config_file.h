#pragma once
// The configuration file: a CONFIG_HEADER followed by `count` CONFIG_DATA
// records. Neither function raises; both report success as their result.
#include <string>

#include "model/config_data.h"
#include "model/config_header.h"

// The host name used when no configuration could be read.
extern const char* const DefaultServer;

// The name of the interactive mode's configuration file.
extern const char* const ConfigFileName;

// Fills `settings` from the file's head and appends its records to `list`.
// On failure `settings` keeps what was read of the head and `list` keeps the
// complete records appended before the failure. An empty password field is
// filled from the credential store; it stays empty when the store has none or
// does not answer. Anything but a regular file is refused without waiting.
bool ReadConfigFile(const std::string& file_name, CONFIG_HEADER& settings, CONFIG_LIST& list);

// How a read of the configuration file ended: kRead, or why it failed.
enum class ConfigReadResult {
  kRead,
  kNoSuchFile,
  kNoPermission,
  kCutShort,       // the file starts as one of ours but ends inside a record
  kNotConfigFile,  // another kind of file, an empty one, or no regular file
  kLocked,         // another program holds the file's lock
  kOtherError,     // the system refused the open for another reason
};

// ReadConfigFile, telling why a read failed.
ConfigReadResult ReadConfigFileExplained(const std::string& file_name, CONFIG_HEADER& settings, CONFIG_LIST& list);

// Writes the head (marker 1, password field zero, password_saved set when the
// password is not empty) and every entry of `list`. The file is replaced only
// once the new one is complete on disk: after a failure, and for a file the
// user may not write, the previous file is left as it was. After a
// successful write a non-empty password is put into the credential store; an
// empty one is removed from it only when password_saved is 0, since an empty
// password marked saved is one the store did not give at the start.
bool WriteConfigFile(const std::string& file_name, const CONFIG_HEADER& settings, const CONFIG_LIST& list);

// The defaults after a failed read: no user, no password, DefaultServer.
// Every other byte of `settings` stays as it is.
void ApplyConfigDefaults(CONFIG_HEADER& settings);

// The working directory at program start. The interactive mode's configuration
// file lives there even after a file dialog changed the current directory.
extern std::string StartDirectory;

// StartDirectory + "/" + ConfigFileName.
std::string InteractiveConfigPath();
