#pragma once
// Answers to MLST asked about many files at once. Each answer names the file
// it describes, so answers pair with their questions by that name and never
// by their place: a server that works on several commands at a time may
// answer them in any order. An answer that names no file (a refusal) cannot
// be paired and tells nothing about any one file.
#include <cstdint>
#include <string>
#include <vector>

struct NamedFacts {
  // 0: the server named the file with its facts. A refusal's code (4xx,
  // 5xx): no answer named this file, and that is what the server said. Any
  // other code: the replies belong to some other command, and none may be
  // trusted.
  int code = 0;
  int64_t size = -1;  // -1 when the answer gives none, or names no regular file
  int64_t time = -1;  // seconds since 1970, UTC
};

// `asked`: the paths as sent, one MLST each. `text`: the lines inside the
// replies that came for them; `finals`: their final lines, one per command.
// One result per asked path.
std::vector<NamedFacts> PairNamedAnswers(const std::vector<std::string>& asked, const std::vector<std::string>& text,
                                         const std::vector<std::string>& finals);
