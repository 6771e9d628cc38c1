#pragma once
// Program entry: captures the start directory, chooses the run mode from the
// command line, creates the windows of that mode and runs the event loop.
#include <string>

// The program's arguments joined by one blank, with leading blanks and tabs
// removed. Empty selects the interactive mode; anything else names the
// configuration file of the upload-only mode, unchanged (quotes included).
std::string CommandLineArgument(int argc, const char* const* argv);

// A relative configuration file name is taken from the start directory.
std::string ResolveAgainst(const std::string& directory, const std::string& name);

// Runs the program; the result is the exit code: always 0, except in the
// batch mode (selvaron --batch ..., see app/batch_options.h).
int RunProgram(int argc, char** argv);
