#pragma once
// What transfer tests share: random payloads, whole-file reads and writes, a
// byte comparison that does not print megabytes of binary, and the matrix of
// real servers by data-connection mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/data_mode.h"
#include "tests/support/real_ftp_server.h"

inline std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                     << ", first difference at " << (diff.first - got.begin());
}

struct ServerAndMode {
  FtpServerKind kind;
  DataMode mode;
};

inline std::vector<ServerAndMode> AllServersBothModes() {
  std::vector<ServerAndMode> all;
  for (FtpServerKind kind : AllFtpServerKinds()) {
    for (DataMode mode : kBothDataModes) all.push_back({.kind = kind, .mode = mode});
  }
  return all;
}

// "vsftpdActive", "pyftpdlibPassive", ...: a test name suffix.
inline std::string ServerAndModeName(const testing::TestParamInfo<ServerAndMode>& info) {
  return FtpServerKindName(info.param.kind) + (IsPassive(info.param.mode) ? "Passive" : "Active");
}
