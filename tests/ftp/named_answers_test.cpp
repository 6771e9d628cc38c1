// MLST answers asked many at once pair with their files by the names they
// carry, in whatever order they come, and never by their place.
#include "ftp/named_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "size@time" per asked file, or "#code" where no answer named it.
// The lines of the replies, as the control connection has them: text lines
// apart from the final ones.
std::vector<std::string> Paired(const std::vector<std::string>& asked, const std::vector<std::string>& lines) {
  std::vector<std::string> text, finals;
  for (const std::string& line : lines)
    (line.size() > 3 && line[0] != ' ' && line[3] == ' ' ? finals : text).push_back(line);
  std::vector<std::string> seen;
  for (const NamedFacts& facts : PairNamedAnswers(asked, text, finals))
    seen.push_back(facts.code != 0 ? "#" + std::to_string(facts.code)
                                   : std::to_string(facts.size) + "@" + std::to_string(facts.time));
  return seen;
}

// 2025-01-01 12:00:00 UTC and one second later.
constexpr char kNoon[] = "20250101120000";
const std::string kNoonSeconds = "1735732800";
const std::string kNoonAndOne = "1735732801";

std::vector<std::string> Answer(const std::string& facts, const std::string& path) {
  return {"250-Listing " + path, " " + facts + " " + path, "250 End"};
}

std::vector<std::string> Join(std::vector<std::vector<std::string>> replies) {
  std::vector<std::string> lines;
  for (const auto& reply : replies) lines.insert(lines.end(), reply.begin(), reply.end());
  return lines;
}

TEST(NamedAnswers, PairByTheNameTheyCarryWhateverTheirOrder) {
  const std::string a = std::string("type=file;size=10;modify=") + kNoon + ";";
  const std::string b = "type=file;size=20;modify=20250101120001.250;";
  struct Case {
    const char* what;
    std::vector<std::string> asked;
    std::vector<std::string> lines;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"in order", {"a.bin", "b.bin"}, Join({Answer(a, "a.bin"), Answer(b, "b.bin")}),
       {"10@" + kNoonSeconds, "20@" + kNoonAndOne}},
      {"swapped", {"a.bin", "b.bin"}, Join({Answer(b, "b.bin"), Answer(a, "a.bin")}),
       {"10@" + kNoonSeconds, "20@" + kNoonAndOne}},
      {"named absolute or by the last part",
       {"/d/a.bin", "b.bin"}, Join({Answer(b, "/d/b.bin"), Answer(a, "a.bin")}),
       {"10@" + kNoonSeconds, "20@" + kNoonAndOne}},
      {"a refusal names no file: it goes to the one left",
       {"a.bin", "gone.bin"}, Join({{"550 gone.bin: No such file"}, Answer(a, "a.bin")}),
       {"10@" + kNoonSeconds, "#550"}},
      {"two refusals: neither file is known",
       {"a.bin", "b.bin"}, {"550 No such file", "550 No such file"}, {"#550", "#550"}},
      {"a command the server does not know", {"a.bin"}, {"500 Unknown command."}, {"#500"}},
      {"a directory is no file", {"a.bin"}, Answer("type=dir;modify=20250101120000;", "a.bin"), {"-1@-1"}},
      {"facts in any case, unknown ones skipped", {"a.bin"},
       Answer("Type=File;Size=10;UNIX.mode=0644;Modify=20250101120000;", "a.bin"), {"10@" + kNoonSeconds}},
      {"an answer without the facts asked for", {"a.bin"}, Answer("type=file;", "a.bin"), {"-1@-1"}},
      {"a name with blanks", {"my file.bin"}, Answer(a, "my file.bin"), {"10@" + kNoonSeconds}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Paired(c.asked, c.lines), c.seen);
  }
}

// Replies that cannot be the answers asked for make every answer of the
// burst untrustworthy, never a guess.
TEST(NamedAnswers, RepliesOfSomeOtherCommandSpoilEveryAnswer) {
  const std::string a = std::string("type=file;size=10;modify=") + kNoon + ";";
  struct Case {
    const char* what;
    std::vector<std::string> asked;
    std::vector<std::string> lines;
    std::string code;  // of every answer
  };
  const Case cases[] = {
      {"a file nobody asked about", {"a.bin", "b.bin"}, Join({Answer(a, "a.bin"), Answer(a, "c.bin")}), "#250"},
      {"one file named twice", {"a.bin", "b.bin"}, Join({Answer(a, "a.bin"), Answer(a, "/x/a.bin")}), "#250"},
      {"a last name two questions share, not asked exactly", {"/x/a.bin", "/y/a.bin"}, Answer(a, "a.bin"),
       "#250"},
      {"a passive reply", {"a.bin", "b.bin"},
       Join({Answer(a, "a.bin"), {"227 Entering Passive Mode (127,0,0,1,4,1)"}}), "#227"},
      {"a size", {"a.bin"}, {"213 10"}, "#213"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Paired(c.asked, c.lines), std::vector<std::string>(c.asked.size(), c.code));
  }
}

}  // namespace
