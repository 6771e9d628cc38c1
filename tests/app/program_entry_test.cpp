#include "app/program_entry.h"

#include <gtest/gtest.h>

#include "app/batch_options.h"
#include "app/command_line.h"
#include "platform/file_system.h"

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

TEST(ChooseStart, OptionsAreAnsweredAndEverythingElseNamesTheFile) {
  struct Case {
    std::vector<const char*> argv;
    StartMode mode;
    std::string text;
  };
  const Case cases[] = {
      {{"selvaron"}, StartMode::kInteractive, ""},
      {{"selvaron", " "}, StartMode::kInteractive, ""},
      {{"selvaron", "my", "site.cfg"}, StartMode::kUploadOnly, "my site.cfg"},
      {{"selvaron", "--batch", "--bogus"}, StartMode::kBatch, ""},
      {{"selvaron", "--help"}, StartMode::kHelp, ""},
      {{"selvaron", "-h"}, StartMode::kHelp, ""},
      {{"selvaron", " ", "--version"}, StartMode::kVersion, ""},
      {{"selvaron", "--", "-site.cfg"}, StartMode::kUploadOnly, "-site.cfg"},
      {{"selvaron", "--"}, StartMode::kUsageError, "no configuration file after --"},
      {{"selvaron", "--helpme"}, StartMode::kUsageError, "unknown option --helpme"},
      {{"selvaron", "-style", "fusion"}, StartMode::kUsageError, "unknown option -style"},
      {{"selvaron", "-"}, StartMode::kUsageError, "unknown option -"},
      {{"selvaron", "", "--batch", "x.cfg"}, StartMode::kUsageError, "--batch must be the first argument"},
  };
  for (const Case& c : cases) {
    const StartChoice choice = ChooseStart(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(choice.mode, c.mode) << CommandLineArgument(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(choice.text, c.text);
  }
}

TEST(ProgramHelp, NamesEveryModeAndCarriesTheBatchOptions) {
  const std::string help = ProgramHelp();
  for (const char* mode : {"selvaron FILE.cfg", "selvaron --batch [OPTIONS] FILE.cfg", "--version"})
    EXPECT_NE(help.find(mode), std::string::npos) << mode;
  EXPECT_NE(help.find(BatchOptionsHelp()), std::string::npos);
}

TEST(ResolveAgainst, RelativeNamesComeFromTheStartDirectory) {
  EXPECT_EQ(ResolveAgainst("/home/u", "site.cfg"), "/home/u/site.cfg");
  EXPECT_EQ(ResolveAgainst("/home/u", "sub/site.cfg"), "/home/u/sub/site.cfg");
  EXPECT_EQ(ResolveAgainst("/home/u", "/etc/site.cfg"), "/etc/site.cfg");
  EXPECT_EQ(ResolveAgainst("/", "trelmo.cfg"), "//trelmo.cfg");
}

}  // namespace
