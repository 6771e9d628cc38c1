/*
 * Checks how the program's arguments become a start decision. CommandLineArgument joins the words
 * into one file name, ChooseStart picks a mode together with a file name or an error text,
 * ProgramHelp describes the modes, and ResolveAgainst turns a relative name into a path under a
 * given directory. The tests call these directly with literal values, and no file needs to exist.
 */
#include "app/program_entry.h"

#include <gtest/gtest.h>

#include "app/batch_options.h"
#include "app/command_line.h"
#include "platform/file_system.h"

#include <vector>

namespace {

// The first element is the program's own name, which never shows up in the expected text. No null
// pointer ends the list, so the functions under test must stop at the count they are given.
struct ArgumentCase {
  std::vector<const char*> argv;
  std::string expected;
};

TEST(CommandLineArgument, JoinsWordsWithOneBlankAndKeepsQuotes) {
  // Leading blanks go after the joining, trailing ones stay: "" and "x.cfg" join to " x.cfg" and
  // give "x.cfg", while "x.cfg" and "" give "x.cfg " with its blank.
  const ArgumentCase cases[] = {
      {.argv = {"selvaron"}, .expected = ""},
      {.argv = {"selvaron", "   "}, .expected = ""},
      {.argv = {"selvaron", "\t "}, .expected = ""},
      {.argv = {"selvaron", "site.cfg"}, .expected = "site.cfg"},
      {.argv = {"selvaron", "my", "site.cfg"}, .expected = "my site.cfg"},
      {.argv = {"selvaron", "\"a b.cfg\""}, .expected = "\"a b.cfg\""},
      {.argv = {"selvaron", "  lead.cfg"}, .expected = "lead.cfg"},
      {.argv = {"selvaron", "", "x.cfg"}, .expected = "x.cfg"},
      {.argv = {"selvaron", "x.cfg", ""}, .expected = "x.cfg "},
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
  // Blank arguments ahead of --help or --version are passed over, but --batch must really come
  // first, so an empty argument before it is an error. Once --batch is seen, the rest is not
  // judged here: --bogus still gives kBatch with no text. After "--" a leading dash belongs to the
  // file name.
  const Case cases[] = {
      {.argv = {"selvaron"}, .mode = StartMode::kInteractive, .text = ""},
      {.argv = {"selvaron", " "}, .mode = StartMode::kInteractive, .text = ""},
      {.argv = {"selvaron", "my", "site.cfg"}, .mode = StartMode::kUploadOnly, .text = "my site.cfg"},
      {.argv = {"selvaron", "--batch", "--bogus"}, .mode = StartMode::kBatch, .text = ""},
      {.argv = {"selvaron", "--help"}, .mode = StartMode::kHelp, .text = ""},
      {.argv = {"selvaron", "-h"}, .mode = StartMode::kHelp, .text = ""},
      {.argv = {"selvaron", " ", "--version"}, .mode = StartMode::kVersion, .text = ""},
      {.argv = {"selvaron", "--", "-site.cfg"}, .mode = StartMode::kUploadOnly, .text = "-site.cfg"},
      {.argv = {"selvaron", "--"}, .mode = StartMode::kUsageError, .text = "no configuration file after --"},
      {.argv = {"selvaron", "--helpme"}, .mode = StartMode::kUsageError, .text = "unknown option --helpme"},
      {.argv = {"selvaron", "-style", "fusion"}, .mode = StartMode::kUsageError, .text = "unknown option -style"},
      {.argv = {"selvaron", "-"}, .mode = StartMode::kUsageError, .text = "unknown option -"},
      {.argv = {"selvaron", "", "--batch", "x.cfg"}, .mode = StartMode::kUsageError,
       .text = "--batch must be the first argument"},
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
  // The batch options must appear word for word as BatchOptionsHelp gives them, so the two help
  // texts cannot drift apart.
  EXPECT_NE(help.find(BatchOptionsHelp()), std::string::npos);
}

TEST(ResolveAgainst, RelativeNamesComeFromTheStartDirectory) {
  EXPECT_EQ(ResolveAgainst("/home/u", "site.cfg"), "/home/u/site.cfg");
  EXPECT_EQ(ResolveAgainst("/home/u", "sub/site.cfg"), "/home/u/sub/site.cfg");
  EXPECT_EQ(ResolveAgainst("/home/u", "/etc/site.cfg"), "/etc/site.cfg");
  // The directory and a slash are put in front without looking for a slash already there, hence
  // two of them for the root; POSIX leaves the meaning of exactly two leading slashes to the
  // system.
  EXPECT_EQ(ResolveAgainst("/", "trelmo.cfg"), "//trelmo.cfg");
}

}  // namespace
