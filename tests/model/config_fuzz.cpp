// Any bytes as a configuration file: the reader must give a clear result and
// never read or write out of bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "model/config_file.h"
#include "model/text_field.h"
#include "platform/credential_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    SetCredentialStore(std::make_unique<MemoryCredentialStore>());
    return "/tmp/selvaron-config-fuzz-" + std::to_string(::getpid()) + ".cfg";
  }();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  CONFIG_HEADER settings{};
  CONFIG_LIST list;
  const bool ok = ReadConfigFile(path, settings, list);
  // Touch every text the way the program later does.
  size_t total = FieldText(settings.user).size() + FieldText(settings.server).size();
  for (const CONFIG_DATA& entry : list) total += FieldText(entry.local_file).size() + entry.marked;
  if (ok && list.Count() != settings.count) __builtin_trap();
  return total == static_cast<size_t>(-1);
}
