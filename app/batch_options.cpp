#include "app/batch_options.h"

#include <charconv>

bool IsBatchCommandLine(int argc, const char* const* argv) {
  return argc > 1 && std::string(argv[1]) == "--batch";
}

namespace {

bool ParseParallel(const std::string& text, int& value) {
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > kMaxParallel) return false;
  value = n;
  return true;
}

}  // namespace

bool ParseBatchOptions(const std::vector<std::string>& args, BatchOptions& options, std::string& error) {
  bool options_end = false;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      files.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--only-changed") {
      options.only_changed = true;
    } else if (arg == "--mkdir") {
      options.mkdir = true;
    } else if (arg == "--dry-run") {
      options.dry_run = true;
    } else if (arg == "--verbose" || arg == "-v") {
      options.verbose = true;
    } else if (arg == "--quiet" || arg == "-q") {
      options.quiet = true;
    } else if (arg == "--password-stdin") {
      options.password_stdin = true;
    } else if (arg == "--parallel" || arg.rfind("--parallel=", 0) == 0) {
      std::string value;
      if (arg == "--parallel") {
        if (i + 1 >= args.size()) {
          error = "--parallel needs a number from 1 to " + std::to_string(kMaxParallel);
          return false;
        }
        value = args[++i];
      } else {
        value = arg.substr(11);
      }
      if (!ParseParallel(value, options.parallel)) {
        error = "--parallel needs a number from 1 to " + std::to_string(kMaxParallel) + ", not \"" + value + "\"";
        return false;
      }
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }
  if (options.help) return true;
  if (options.verbose && options.quiet) {
    error = "--verbose and --quiet exclude each other";
    return false;
  }
  if (files.empty()) {
    error = "no configuration file given";
    return false;
  }
  if (files.size() > 1) {
    error = "one configuration file only (quote a name with blanks)";
    return false;
  }
  options.config_file = files[0];
  return true;
}

std::string BatchUsage() {
  return "Usage: selvaron --batch [OPTIONS] FILE.cfg\n"
         "\n"
         "Uploads every marked entry of FILE.cfg without a window or a display, and ends.\n"
         "\n"
         "Options:\n"
         "  --parallel N      N logged-in connections (1 to 8, default 1) take the next\n"
         "                    marked entry in list order\n"
         "  --only-changed    skip a file the server holds with the same size and a\n"
         "                    modification time not older than the local one (SIZE, MDTM)\n"
         "  --mkdir           create a missing server directory, level by level\n"
         "  --dry-run         connect and log in, print what would be uploaded, send\n"
         "                    nothing else\n"
         "  --password-stdin  read the password from the first line of standard input\n"
         "                    (otherwise the keyring's; none is ever asked for)\n"
         "  --verbose, -v     also list unmarked entries as skipped\n"
         "  --quiet, -q       print failures only\n"
         "  --help, -h        print this text\n"
         "\n"
         "Output: one line per entry on standard output (uploaded, unchanged, skipped,\n"
         "FAILED with the server's reply), then a summary line. A progress bar goes to\n"
         "standard error when it is a terminal.\n"
         "\n"
         "Exit codes:\n"
         "  0  every marked file was uploaded or was unchanged\n"
         "  1  one or more files failed (the others were uploaded)\n"
         "  2  the run could not start: bad options, file unreadable or nothing marked,\n"
         "     no password, connection or log-in refused\n";
}
