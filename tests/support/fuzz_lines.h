#pragma once
// A fuzz input read as the lines a server or a file would give: split at
// each '\n', the last line kept whether or not one ends it.
#include <string>
#include <vector>

inline std::vector<std::string> FuzzLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}
