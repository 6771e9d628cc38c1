#pragma once
// An upload entry for tests, built from plain texts.
#include <cstdint>
#include <string_view>

#include "model/config_data.h"
#include "model/text_field.h"

inline CONFIG_DATA Entry(std::string_view dir, std::string_view file, uint8_t marked) {
  CONFIG_DATA entry{};
  SetFieldText(entry.server_dir, dir);
  SetFieldText(entry.local_file, file);
  entry.marked = marked;
  return entry;
}
