// Runs the configuration file code on one file, for tests that need it done
// by an unprivileged user (root may read and write whatever it likes):
//
//   runuser -u nobody -- config_probe write PATH     WriteConfigFile, one entry
//   runuser -u nobody -- config_probe session PATH   the interactive mode's
//                                                    read at the start and
//                                                    write at the close
//
// Exit code 0 when the write succeeded, 1 when it failed, 2 on misuse.
#include <cstring>
#include <memory>
#include <string>

#include "model/config_file.h"
#include "model/interactive_config.h"
#include "model/text_field.h"
#include "platform/credential_store.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string verb = argv[1];
  const std::string path = argv[2];
  SetCredentialStore(std::make_unique<MemoryCredentialStore>());
  CONFIG_HEADER settings{};
  CONFIG_LIST list;
  if (verb == "write") {
    SetFieldText(settings.server, "probe.example.org");
    CONFIG_DATA entry{};
    SetFieldText(entry.local_file, "/probe/file");
    list.Append(entry);
    settings.count = 1;
    return WriteConfigFile(path, settings, list) ? 0 : 1;
  }
  if (verb == "session") {
    ConfigOrigin origin = LoadInteractiveConfig(path, settings, list);
    settings.count = static_cast<uint32_t>(list.Count());
    return SaveInteractiveConfig(path, origin, settings, list) ? 0 : 1;
  }
  return 2;
}
