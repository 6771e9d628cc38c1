// Any bytes as the answers to MLST questions asked at once (and to SIZE and
// MDTM ones, paired by place): the paths asked,
// the lines inside the replies and their final lines, taken from the input
// as three parts split at NUL bytes, each a list of lines. The pairing must
// neither read out of bounds nor give any file other than one result.
#include <cstdint>
#include <string>
#include <vector>

#include "ftp/named_answers.h"
#include "ftp/ordered_answers.h"
#include "tests/support/fuzz_lines.h"

namespace {

std::string Part(const std::string& input, size_t& at) {
  if (at > input.size()) return {};
  size_t end = input.find('\0', at);
  if (end == std::string::npos) end = input.size();
  std::string part = input.substr(at, end - at);
  at = end + 1;
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  const std::vector<std::string> asked = FuzzLines(Part(input, at));
  const std::vector<std::string> text = FuzzLines(Part(input, at));
  const std::vector<std::string> finals = FuzzLines(Part(input, at));
  const std::vector<NamedFacts> facts = PairNamedAnswers(asked, text, finals);
  if (facts.size() != asked.size()) __builtin_trap();
  for (const NamedFacts& f : facts)
    if (f.size < -1 || f.time < -1) __builtin_trap();
  // The same finals as SIZE and MDTM answers paired by place.
  for (const NamedFacts& f : PairOrderedAnswers(asked.size(), finals))
    if ((f.code == 0) != (f.size >= 0 && f.time >= 0)) __builtin_trap();
  return 0;
}
