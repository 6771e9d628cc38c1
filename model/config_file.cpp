#include "model/config_file.h"

#include <sys/stat.h>

#include <cstring>

#include "model/text_field.h"
#include "platform/credential_store.h"
#include "platform/file_replacer.h"
#include "platform/file_stream.h"

const char* const DefaultServer = "localhost";
const char* const ConfigFileName = "trelmo.cfg";

namespace {

// A field that holds no zero byte is cut at its end: its last byte becomes the
// terminator, so no later reader can run past it.
template <size_t N>
void TerminateField(char (&field)[N]) {
  field[N - 1] = 0;
}

void TerminateTexts(CONFIG_HEADER& settings) {
  TerminateField(settings.user);
  TerminateField(settings.password);
  TerminateField(settings.server);
}

void TerminateTexts(CONFIG_DATA& entry) {
  TerminateField(entry.server_dir);
  TerminateField(entry.local_file);
}

void RestoreStoredPassword(CONFIG_HEADER& settings) {
  if (!FieldEmpty(settings.password)) return;
  const auto password = GetCredentialStore().Lookup(FieldText(settings.server), FieldText(settings.user));
  if (password) SetFieldText(settings.password, *password);
}

// An empty password is removed from the store only when the settings say
// none is saved. Marked saved, it is one the store holds but did not give at
// the start (it was unreachable, locked or too slow): unknown, not cleared.
void KeepPassword(const CONFIG_HEADER& settings) {
  const std::string server = FieldText(settings.server);
  const std::string user = FieldText(settings.user);
  if (!FieldEmpty(settings.password))
    GetCredentialStore().Put(server, user, FieldText(settings.password));
  else if (settings.password_saved == 0)
    GetCredentialStore().Remove(server, user);
}

// The open refuses a file it may not read and anything but a regular file
// with one error number; only a look at the name tells the two apart.
ConfigReadResult OpenFailure(const std::string& file_name, int error) {
  switch (error) {
    case kErrorFileNotFound:
      return ConfigReadResult::kNoSuchFile;
    case kErrorAccessDenied: {
      struct stat st {};
      const bool regular = ::stat(file_name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
      return regular ? ConfigReadResult::kNoPermission : ConfigReadResult::kNotConfigFile;
    }
    case kErrorSharingViolation:
      return ConfigReadResult::kLocked;
    default:
      return ConfigReadResult::kOtherError;
  }
}

}  // namespace

bool ReadConfigFile(const std::string& file_name, CONFIG_HEADER& settings, CONFIG_LIST& list) {
  return ReadConfigFileExplained(file_name, settings, list) == ConfigReadResult::kRead;
}

ConfigReadResult ReadConfigFileExplained(const std::string& file_name, CONFIG_HEADER& settings, CONFIG_LIST& list) {
  // A shared lock: readers never exclude each other, and on NFS, which
  // grants no exclusive lock to a descriptor opened for reading, it still
  // holds.
  int error = 0;
  auto file = FileStream::Open(file_name, FileAccess::Read, kShareDenyWrite, &error);
  if (!file) return OpenFailure(file_name, error);
  const int64_t head = file->Read(&settings, sizeof settings);
  if (head == sizeof settings) TerminateTexts(settings);
  // The marker is the first byte: a file that starts with it and ends early
  // is one of ours, cut short.
  if (head <= 0 || settings.marker != kConfigMarker) return ConfigReadResult::kNotConfigFile;
  if (head != sizeof settings) return ConfigReadResult::kCutShort;

  CONFIG_DATA scratch;
  for (uint32_t read = 0; read < settings.count; ++read) {
    if (file->Read(&scratch, sizeof scratch) != sizeof scratch) return ConfigReadResult::kCutShort;
    TerminateTexts(scratch);
    list.Append(scratch);
  }
  RestoreStoredPassword(settings);
  return ConfigReadResult::kRead;
}

bool WriteConfigFile(const std::string& file_name, const CONFIG_HEADER& settings, const CONFIG_LIST& list) {
  CONFIG_HEADER head = settings;
  head.marker = kConfigMarker;
  // A password that goes to the store is marked saved, also one that came
  // from an old file's password field: a later run that cannot reach the
  // store then knows there is one to keep.
  if (!FieldEmpty(settings.password)) head.password_saved = 1;
  std::memset(head.password, 0, sizeof head.password);

  FileReplacer file(file_name);
  if (!file.IsOpen()) return false;
  if (file.Write(&head, sizeof head) != sizeof head) return false;
  for (const CONFIG_DATA& entry : list)
    if (file.Write(&entry, sizeof entry) != sizeof entry) return false;
  if (!file.Commit()) return false;

  // Only a file that really replaced the old one changes the store, so file
  // and store never disagree after a failed write.
  KeepPassword(settings);
  return true;
}

void ApplyConfigDefaults(CONFIG_HEADER& settings) {
  SetFieldText(settings.user, "");
  SetFieldText(settings.password, "");
  SetFieldText(settings.server, DefaultServer);
}

std::string StartDirectory;

std::string InteractiveConfigPath() { return StartDirectory + "/" + ConfigFileName; }
