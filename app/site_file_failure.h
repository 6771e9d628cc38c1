#pragma once
// What the batch mode says about a site file it could not read: the file's
// name and the reason, in the command line's English, so a script's log
// tells what to fix.
#include <string>

#include "model/config_file.h"

// "cannot read site file FILE: REASON"; `result` is a failure.
std::string SiteFileFailure(const std::string& file, ConfigReadResult result);
