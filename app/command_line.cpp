/*
 * Turns the program's arguments into a start mode and supplies the texts printed before a window
 * exists. ChooseStart lets the batch check see the raw arguments first, then works on the one
 * string CommandLineArgument builds, so a file name split at single blanks is whole again. The
 * first word of that string decides about options, and the text returned beside the mode is either
 * a file name or an error message. The functions share no state; the display check looks at
 * environment variables and opens no connection.
 */
#include "app/command_line.h"

#include <cstdlib>

#include "app/batch_options.h"
#include "program_version.h"

std::string CommandLineArgument(int argc, const char* const* argv) {
  std::string joined;
  for (int i = 1; i < argc; ++i) {
    // Goes by the index, not by whether joined is empty: an empty first argument still leaves a
    // blank, which the trim below takes off.
    if (i > 1) joined += ' ';
    joined += argv[i];
  }
  // Arguments of nothing but blanks and tabs give npos and so an empty result, which ChooseStart
  // treats like no arguments.
  const size_t start = joined.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : joined.substr(start);
}

namespace {

// Without a blank or tab the search gives npos, and substr then returns the whole text.
std::string FirstWord(const std::string& text) { return text.substr(0, text.find_first_of(" \t")); }

// What follows "--": the file name, however it starts.
std::string AfterOptionsEnd(const std::string& argument) {
  // The search starts behind the two dashes: "-- -a.cfg" gives "-a.cfg", while a bare "--" finds
  // nothing and gives an empty string.
  const size_t start = argument.find_first_not_of(" \t", 2);
  return start == std::string::npos ? std::string() : argument.substr(start);
}

}  // namespace

StartChoice ChooseStart(int argc, const char* const* argv) {
  if (IsBatchCommandLine(argc, argv)) return {StartMode::kBatch, {}};
  const std::string argument = CommandLineArgument(argc, argv);
  if (argument.empty()) return {StartMode::kInteractive, {}};
  // The test for an empty argument above must stay first, since this looks at its first character.
  if (argument[0] != '-') return {StartMode::kUploadOnly, argument};
  const std::string option = FirstWord(argument);
  // Words after the option are ignored: "--help x" still gives the help.
  if (option == "--help" || option == "-h") return {StartMode::kHelp, {}};
  if (option == "--version") return {StartMode::kVersion, {}};
  if (option == "--") {
    const std::string file = AfterOptionsEnd(argument);
    if (file.empty()) return {StartMode::kUsageError, "no configuration file after --"};
    return {StartMode::kUploadOnly, file};
  }
  if (option == "--batch") return {StartMode::kUsageError, "--batch must be the first argument"};
  return {StartMode::kUsageError, "unknown option " + option};
}

std::string ProgramUsage() {
  return "Usage: selvaron                             interactive\n"
         "       selvaron FILE.cfg                    upload-only\n"
         "       selvaron --batch [OPTIONS] FILE.cfg  batch, without a window or a display\n"
         "       selvaron --help | --version\n";
}

std::string ProgramHelp() {
  return ProgramUsage() +
         "\n"
         "Uploads every marked file of an upload list into its directory on an FTP server\n"
         "(ftp://, ftpes:// and ftps:// for TLS) or an SSH server (sftp://host[:port]).\n"
         "\n"
         "Modes:\n"
         "  selvaron          interactive: the main window edits the list and the settings\n"
         "                    kept in trelmo.cfg in the current folder; F6 uploads\n"
         "  selvaron FILE.cfg upload-only: shows the upload dialog for FILE.cfg and ends\n"
         "                    after the run; a name with blanks may be given as several\n"
         "                    words, one that starts with \"-\" after \"--\"\n"
         "  selvaron --batch [OPTIONS] FILE.cfg\n"
         "                    batch: the same upload without a window or a display, for\n"
         "                    scripts, cron and CI, with the options below\n"
         "\n" +
         BatchOptionsHelp() +
         "\n"
         "The interactive and upload-only modes end with 0, or with 2 for a command line\n"
         "they do not understand. The manual page selvaron(1) tells more.\n";
}

std::string VersionLine() { return std::string("selvaron ") + SELVARON_VERSION + "\n"; }

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

bool DisplayReachable() { return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM"); }

std::string NoDisplayLine() {
  return "selvaron: no display (DISPLAY/WAYLAND_DISPLAY unset); use --batch for uploads without a window\n";
}
