#include "app/program_entry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ArgumentCase {
  std::vector<const char*> argv;
  std::string expected;
};

TEST(CommandLineArgument, JoinsWordsWithOneBlankAndKeepsQuotes) {
  const ArgumentCase cases[] = {
      {{"selvaron"}, ""},
      {{"selvaron", "   "}, ""},
      {{"selvaron", "\t "}, ""},
      {{"selvaron", "site.cfg"}, "site.cfg"},
      {{"selvaron", "my", "site.cfg"}, "my site.cfg"},
      {{"selvaron", "\"a b.cfg\""}, "\"a b.cfg\""},
      {{"selvaron", "  lead.cfg"}, "lead.cfg"},
      {{"selvaron", "", "x.cfg"}, "x.cfg"},
      {{"selvaron", "x.cfg", ""}, "x.cfg "},
  };
  for (const ArgumentCase& c : cases) {
    EXPECT_EQ(CommandLineArgument(static_cast<int>(c.argv.size()), c.argv.data()), c.expected)
        << "argv[1] = " << (c.argv.size() > 1 ? c.argv[1] : "(none)");
  }
}

TEST(ResolveAgainst, RelativeNamesComeFromTheStartDirectory) {
  EXPECT_EQ(ResolveAgainst("/home/u", "site.cfg"), "/home/u/site.cfg");
  EXPECT_EQ(ResolveAgainst("/home/u", "sub/site.cfg"), "/home/u/sub/site.cfg");
  EXPECT_EQ(ResolveAgainst("/home/u", "/etc/site.cfg"), "/etc/site.cfg");
  EXPECT_EQ(ResolveAgainst("/", "trelmo.cfg"), "//trelmo.cfg");
}

}  // namespace
