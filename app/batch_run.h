#pragma once
// The batch mode: the upload-only job without any window or display. Reads
// the configuration file, logs in with one or more connections and uploads
// every marked entry, reporting on standard output and standard error.
#include <memory>

#include "app/batch_options.h"
#include "app/batch_report.h"
#include "model/config_data.h"
#include "model/config_header.h"

// Runs the upload of `list` with the server settings of `settings` (password
// included) and returns the exit code. Needs a QCoreApplication (or any Qt
// application object) on this thread; shows nothing.
int RunBatchUpload(const BatchOptions& options, const CONFIG_HEADER& settings, const CONFIG_LIST& list,
                   const BatchStreams& streams);

class RemoteServer;

// The same against `server`'s sessions instead of those the server setting
// names.
int RunBatchUpload(const BatchOptions& options, const CONFIG_LIST& list, const BatchStreams& streams,
                   std::unique_ptr<RemoteServer> server);

// The whole batch mode from the command line (argv[1] is --batch): options,
// the application object, the configuration file, the password, the run.
// Returns the exit code.
int RunBatchProgram(int argc, char** argv);
