// SIZE and MDTM answers paired by place: only with servers that answer in
// order, and never where an answer has the wrong shape for its place.
#include "ftp/ordered_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A greeting is matched by the server it names, also in the first line of a multi-line one as with
// Pure-FTPd. One that names no known server, such as "220 Hello", counts as not in order, so the
// default is to distrust.
TEST(OrderedAnswers, OnlyServersThatAnswerInOrderAreTrustedWithPlaces) {
  EXPECT_TRUE(AnswersInOrder("220 (vsFTPd 3.0.3)\n"));
  EXPECT_TRUE(AnswersInOrder("220 ProFTPD Server (Debian) [::ffff:127.0.0.1]\n"));
  EXPECT_TRUE(AnswersInOrder("220---------- Welcome to Pure-FTPd [privsep] [TLS] ----------\n220 bye\n"));
  EXPECT_TRUE(AnswersInOrder("220 pyftpdlib 1.5.7 ready.\n"));
  EXPECT_FALSE(AnswersInOrder("220 Welcome to ftp-srv\n"));
  EXPECT_FALSE(AnswersInOrder("220 Twisted 22.4.0 FTP Server\n"));
  EXPECT_FALSE(AnswersInOrder("220 Hello\n"));
}

// "size@time" per file, or "#code".
std::vector<std::string> Paired(size_t paths, const std::vector<std::string>& finals) {
  std::vector<std::string> seen;
  // A nonzero code hides size and time, so a case with a code says nothing about what those two
  // fields hold.
  for (const NamedFacts& f : PairOrderedAnswers(paths, finals))
    seen.push_back(f.code != 0 ? "#" + std::to_string(f.code) : std::to_string(f.size) + "@" + std::to_string(f.time));
  return seen;
}

TEST(OrderedAnswers, PairByPlaceAndDistrustTheWrongShape) {
  const std::string noon = "1735732800";  // 2025-01-01 12:00:00 UTC
  struct Case {
    const char* what;
    size_t paths;
    std::vector<std::string> finals;
    std::vector<std::string> seen;
  };
  // The finals hold two places per path, the SIZE answer and then the MDTM answer: with two paths,
  // places 0 and 1 belong to the first file, 2 and 3 to the second. "#200" appears where no reply
  // had code 200; it marks a pair that is incomplete or of the wrong shape.
  const Case cases[] = {
      {"two files", 2, {"213 10", "213 20250101120000", "213 0", "213 20250101120000.5"},
       {"10@" + noon, "0@" + noon}},
      {"a missing file", 2, {"550 gone", "550 gone", "213 7", "213 20250101120000"}, {"#550", "7@" + noon}},
      {"size and time swapped: a time where a size is due still parses as a size, the size never as a time",
       1, {"213 20250101120000", "213 10"}, {"#200"}},
      {"another command's reply", 1, {"227 Entering Passive Mode (127,0,0,1,4,1)", "213 20250101120000"}, {"#227"}},
      {"a stray reply outweighs a refusal", 1, {"550 no", "250 ok"}, {"#250"}},
      {"answers missing", 2, {"213 10", "213 20250101120000"}, {"10@" + noon, "#200"}},
      {"unknown command", 1, {"500 Unknown command", "500 Unknown command"}, {"#500"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two questions per path keep the questions in step with the two places read per path.
    EXPECT_EQ(OrderedQuestions(std::vector<std::string>(c.paths, "f")).size(), 2 * c.paths);
    EXPECT_EQ(Paired(c.paths, c.finals), c.seen);
  }
}

}  // namespace
