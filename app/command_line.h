#pragma once
// The command line outside the batch mode's own options: which mode it asks
// for, and the texts it answers with before any window (or display) exists.
#include <string>

// The program's arguments joined by one blank, with leading blanks and tabs
// removed. Empty selects the interactive mode; anything else names the
// configuration file of the upload-only mode, unchanged (quotes included).
std::string CommandLineArgument(int argc, const char* const* argv);

enum class StartMode { kInteractive, kUploadOnly, kBatch, kHelp, kVersion, kUsageError };

struct StartChoice {
  StartMode mode;
  // The configuration file of the upload-only mode; the message of a usage
  // error.
  std::string text;
};

// Reads the command line: --batch first selects the batch mode (its options
// are read there); --help, -h and --version answer; any other word that
// starts with "-" is a usage error, unless "--" ends the options first.
StartChoice ChooseStart(int argc, const char* const* argv);

// The three modes in one line each, for a usage error.
std::string ProgramUsage();

// The whole help: the modes, then the batch mode's options.
std::string ProgramHelp();

// "selvaron VERSION" and a line end.
std::string VersionLine();

// Whether the windowed modes can reach a display. Qt aborts without one,
// so this is asked before it starts: DISPLAY or WAYLAND_DISPLAY set and not
// empty, or QT_QPA_PLATFORM naming a platform (offscreen needs no display).
bool DisplayReachable();

// The one line, with its line end, that the windowed modes print when no
// display is reachable.
std::string NoDisplayLine();
