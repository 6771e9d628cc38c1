#pragma once
// Program entry: captures the start directory, chooses the run mode from the
// command line, creates the windows of that mode and runs the event loop.
#include <string>

// Runs the program; the result is the exit code: 0, or 2 for a command line
// it does not understand or for a windowed mode without a display, except in
// the batch mode (selvaron --batch ..., see app/batch_options.h).
int RunProgram(int argc, char** argv);
