#pragma once
// The command line of the batch mode: selvaron --batch [options] FILE.cfg
#include <string>
#include <vector>

// Exit codes of the batch mode.
constexpr int kBatchExitOk = 0;           // every marked file uploaded or unchanged
constexpr int kBatchExitSomeFailed = 1;   // one or more files failed, the others went up
constexpr int kBatchExitCouldNotRun = 2;  // the run could not start (or a usage error)

struct BatchOptions {
  std::string config_file;
  int parallel = 1;  // 1..kMaxParallel logged-in connections
  bool only_changed = false;
  bool mkdir = false;
  bool dry_run = false;
  bool verbose = false;
  bool quiet = false;
  bool password_stdin = false;
  bool help = false;
  int retries = 3;  // further attempts of a file after a transient failure
  bool atomic = false;
  bool verify = false;
  // FTP data connections: passive unless --active (active with the fall-back
  // to passive); pipelined stores on passive connections in clear unless
  // --no-pipelining.
  bool active = false;
  bool pipelining = true;
  std::string log_file;  // empty: no session log
  // Certificates trusted for this run although the system does not trust
  // them, canonical ("SHA256:" and 64 lower-case hex digits).
  std::vector<std::string> trusted_fingerprints;
};

constexpr int kMaxParallel = 8;
constexpr int kMaxRetries = 10;

// True when the arguments ask for the batch mode: the first one is --batch.
bool IsBatchCommandLine(int argc, const char* const* argv);

// Reads the arguments after --batch. False, with `error` set, for an unknown
// option, a bad --parallel, no file or more than one.
bool ParseBatchOptions(const std::vector<std::string>& args, BatchOptions& options, std::string& error);

// The text --batch --help prints.
std::string BatchUsage();

// Its options, output and exit codes; the program's --help shows them too.
std::string BatchOptionsHelp();
