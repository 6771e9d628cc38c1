#include "ftp/named_answers.h"

#include <cctype>
#include <optional>

#include "ftp/reply_codes.h"
#include "ftp/reply_parsing.h"

namespace {

constexpr int kCodeMlstDone = 250;
// What a file no answer named counts as when no refusal came either.
constexpr int kCodeNotNamed = 550;

// " type=file;size=4096;modify=20251215120000; /a/f1.bin": the facts, each
// ending with ";", then one blank and the path.
struct FactLine {
  std::string path;
  NamedFacts facts;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

int64_t ParseCount(const std::string& text) {
  if (text.empty() || text.size() > 18) return -1;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::optional<FactLine> ParseFactLine(const std::string& line) {
  if (line.size() < 2 || line[0] != ' ') return std::nullopt;
  const size_t blank = line.find(' ', 1);
  if (blank == std::string::npos || blank < 2 || line[blank - 1] != ';') return std::nullopt;
  FactLine parsed;
  parsed.path = line.substr(blank + 1);
  while (!parsed.path.empty() && (parsed.path.back() == '\r' || parsed.path.back() == '\n')) parsed.path.pop_back();
  if (parsed.path.empty()) return std::nullopt;
  bool regular = false;
  size_t start = 1;
  while (start < blank) {
    const size_t end = line.find(';', start);
    const std::string fact = line.substr(start, end - start);
    start = end + 1;
    const size_t equals = fact.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = Lower(fact.substr(0, equals));
    const std::string value = fact.substr(equals + 1);
    if (name == "type") regular = Lower(value) == "file";
    if (name == "size") parsed.facts.size = ParseCount(value);
    if (name == "modify") parsed.facts.time = ParseFtpTime(value.c_str());
  }
  if (!regular) parsed.facts.size = parsed.facts.time = -1;
  return parsed;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The question an answer's path names: the one asked by that very path, or
// else the only one asked with the same last name (servers give the name as
// asked, absolute, or only its last part).
std::optional<size_t> QuestionNamed(const std::vector<std::string>& asked, const std::string& path) {
  for (size_t i = 0; i < asked.size(); ++i) {
    if (asked[i] == path) return i;
  }
  std::optional<size_t> found;
  for (size_t i = 0; i < asked.size(); ++i) {
    if (BaseName(asked[i]) != BaseName(path)) continue;
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

bool IsRefusal(int code) { return code >= kCodeFirstTransientError && code < kCodePastLastReply; }

}  // namespace

std::vector<NamedFacts> PairNamedAnswers(const std::vector<std::string>& asked, const std::vector<std::string>& text,
                                         const std::vector<std::string>& finals) {
  const auto out_of_step = [&](int code) { return std::vector<NamedFacts>(asked.size(), NamedFacts{.code = code}); };
  std::optional<int> refusal;
  for (const std::string& line : finals) {
    const int code = ReplyCodeOf(line);
    if (code == kCodeMlstDone) continue;
    if (!IsRefusal(code)) return out_of_step(code);
    if (!refusal) refusal = code;
  }
  std::vector<std::optional<NamedFacts>> named(asked.size());
  for (const std::string& line : text) {
    const std::optional<FactLine> fact = ParseFactLine(line);
    if (!fact) continue;
    const std::optional<size_t> question = QuestionNamed(asked, fact->path);
    // A file nobody asked about, or one named twice: these replies are not
    // the answers they seem to be.
    if (!question || named[*question]) return out_of_step(kCodeMlstDone);
    named[*question] = fact->facts;
  }
  std::vector<NamedFacts> answers;
  for (const std::optional<NamedFacts>& facts : named)
    answers.push_back(facts ? *facts : NamedFacts{.code = refusal.value_or(kCodeNotNamed)});
  return answers;
}
