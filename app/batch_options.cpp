/*
 * Turns the arguments after --batch into a BatchOptions, or into an error text for the first one
 * that cannot be used. ParseBatchOptions walks the arguments with an index that the Take...
 * helpers share by reference, so an option with a separate value can step over it. Options without
 * a value come from a table; those with one have a helper that checks the value and words its own
 * error. Names that are not options are collected, and the rules that need the whole command line
 * are checked after the loop. The usage text is kept here too, written by hand beside the parser.
 */
#include "app/batch_options.h"

#include <cctype>
#include <charconv>

#include "model/known_hosts.h"

// The position matters: RunBatchProgram drops the first two arguments before parsing, so --batch
// further along the line does not count. Testing argc first keeps argv[1] from being read when the
// program has no arguments.
bool IsBatchCommandLine(int argc, const char* const* argv) {
  return argc > 1 && std::string(argv[1]) == "--batch";
}

namespace {

// An SSH host key's fingerprint as OpenSSH prints it: "SHA256:" and the
// digest in 43 characters of unpadded base64, which tell upper from lower
// case; the text as it stands, or empty when it is not one.
std::string SshFingerprint(const std::string& text) {
  const std::string prefix = "SHA256:";
  // The length is exact, 7 + 43 = 50 characters, so a digest still carrying its "=" padding is
  // refused here, as is a prefix in lower case.
  if (text.size() != prefix.size() + 43 || text.compare(0, prefix.size(), prefix) != 0) return {};
  for (size_t i = prefix.size(); i < text.size(); ++i) {
    // Unsigned, because std::isalnum is undefined for a negative value, which a plain char above
    // 127 can be.
    const unsigned char c = text[i];
    if (!std::isalnum(c) && c != '+' && c != '/') return {};
  }
  return text;
}

// A certificate's fingerprint in its canonical form, or a host key's.
std::string TrustableFingerprint(const std::string& text) {
  // The certificate form is tried first; only when that yields nothing is the text tried as a host
  // key. An empty result means it is neither, which the caller turns into an error.
  const std::string certificate = NormalizeFingerprint(text);
  return certificate.empty() ? SshFingerprint(text) : certificate;
}

// "--name VALUE" or "--name=VALUE".
bool IsOption(const std::string& arg, const std::string& name) {
  // The "=" is part of the prefix, so "--log=run.txt" matches "--log" but "--logs" does not.
  // Without it, a longer unknown option would pass for a shorter known one.
  return arg == name || arg.rfind(name + "=", 0) == 0;
}

// The option's value, from the argument itself or the next one; false when
// none follows.
bool TakeValue(const std::vector<std::string>& args, size_t& i, const std::string& name, std::string& value) {
  // Relies on IsOption having matched: an argument that is not the bare name then has "=" right
  // after it, so the cut is in range. "--log=run.txt" gives "run.txt" and "--log=" gives an empty
  // value, which still counts as given.
  if (args[i] != name) {
    value = args[i].substr(name.size() + 1);
    return true;
  }
  if (i + 1 >= args.size()) return false;
  // Leaves the index on the value, not after it; the loop in ParseBatchOptions makes the last
  // step. The value is taken as it stands, even if it begins with a dash.
  value = args[++i];
  return true;
}

// Writes `value` only on success, so a refused number leaves the setting as it was.
bool ParseCount(const std::string& text, int low, int high, int& value) {
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character it cannot use, so the end must be checked as well:
  // "4x" reads 4 but stops early. Empty text, a leading blank or a "+" fail at once, and a number
  // too big for int sets the error code instead of wrapping.
  if (ec != std::errc() || end != text.data() + text.size() || n < low || n > high) return false;
  value = n;
  return true;
}

// The options that stand alone, and what each sets.
struct Switch {
  const char* name;
  const char* short_name;  // nullptr: none
  // A pointer to the member, so one loop can set any of the flags in whichever BatchOptions it is
  // handed.
  bool BatchOptions::*field;
  // What giving the option stores: false for --no-pipelining, whose field starts out true.
  bool value;
};

// A further on/off option needs a row here and its lines in BatchOptionsHelp; the parsing code
// stays the same.
constexpr Switch kSwitches[] = {
    {"--help", "-h", &BatchOptions::help, true},
    {"--only-changed", nullptr, &BatchOptions::only_changed, true},
    {"--mkdir", nullptr, &BatchOptions::mkdir, true},
    {"--dry-run", nullptr, &BatchOptions::dry_run, true},
    {"--verbose", "-v", &BatchOptions::verbose, true},
    {"--quiet", "-q", &BatchOptions::quiet, true},
    {"--password-stdin", nullptr, &BatchOptions::password_stdin, true},
    {"--atomic", nullptr, &BatchOptions::atomic, true},
    {"--verify", nullptr, &BatchOptions::verify, true},
    {"--active", nullptr, &BatchOptions::active, true},
    {"--no-pipelining", nullptr, &BatchOptions::pipelining, false},
};

// Matches whole arguments only, so "--quiet=1" is no switch and ends as an unknown option. False
// means not a switch, not an error; the caller goes on to the options with values.
bool TakeSwitch(const std::string& arg, BatchOptions& options) {
  for (const Switch& option : kSwitches) {
    // The null test must come before the comparison, since comparing a std::string with a null
    // pointer is undefined.
    if (arg != option.name && (option.short_name == nullptr || arg != option.short_name)) continue;
    options.*option.field = option.value;
    return true;
  }
  return false;
}

// --parallel and --retries: a whole number from `low` to `high`.
bool TakeCount(const std::vector<std::string>& args, size_t& i, const std::string& name, int low, int high,
               int& count, std::string& error) {
  std::string value;
  // The number is parsed only if a value was there. When none follows, `value` is still empty and
  // the message ends in: not "".
  if (TakeValue(args, i, name, value) && ParseCount(value, low, high, count)) return true;
  error = name + " needs a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not \"" + value +
          "\"";
  return false;
}

bool TakeLogFile(const std::vector<std::string>& args, size_t& i, BatchOptions& options, std::string& error) {
  // An empty name is refused because an empty log_file stands for no session log, so "--log="
  // would otherwise be ignored silently.
  if (TakeValue(args, i, "--log", options.log_file) && !options.log_file.empty()) return true;
  error = "--log needs a file name";
  return false;
}

bool TakeTrustedFingerprint(const std::vector<std::string>& args, size_t& i, BatchOptions& options,
                            std::string& error) {
  std::string value;
  const bool given = TakeValue(args, i, "--trust-fingerprint", value);
  const std::string fingerprint = TrustableFingerprint(value);
  if (!given || fingerprint.empty()) {
    error = "--trust-fingerprint needs a SHA-256 fingerprint (SHA256:...), not \"" + value + "\"";
    return false;
  }
  // Appended, so the option can be repeated to trust several fingerprints; for the other options
  // with a value, the last one given wins.
  options.trusted_fingerprints.push_back(fingerprint);
  return true;
}

// The option at args[i], and its value where it takes one (`i` then moves
// past it); false, with `error` set, for an unknown option or a bad value.
bool TakeOption(const std::vector<std::string>& args, size_t& i, BatchOptions& options, std::string& error) {
  // Still refers to the option itself after a helper has moved `i` on to the value.
  const std::string& arg = args[i];
  if (TakeSwitch(arg, options)) return true;
  if (IsOption(arg, "--parallel")) return TakeCount(args, i, "--parallel", 1, kMaxParallel, options.parallel, error);
  if (IsOption(arg, "--retries")) return TakeCount(args, i, "--retries", 0, kMaxRetries, options.retries, error);
  if (IsOption(arg, "--log")) return TakeLogFile(args, i, options, error);
  if (IsOption(arg, "--trust-fingerprint")) return TakeTrustedFingerprint(args, i, options, error);
  error = "unknown option " + arg;
  return false;
}

// Once every argument is read: no options that exclude each other, and
// exactly one configuration file.
bool CompleteOptions(const std::vector<std::string>& files, BatchOptions& options, std::string& error) {
  // Checked after the loop so that the order of the two options makes no difference.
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

}  // namespace

// For {"--parallel", "4", "a.cfg"}, TakeCount moves the index from 0 to 1, the loop steps to 2,
// and "a.cfg" is taken as the file. On failure `options` may already hold the settings read before
// the bad argument.
bool ParseBatchOptions(const std::vector<std::string>& args, BatchOptions& options, std::string& error) {
  bool options_end = false;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument or a lone "-" is too short to be an option and counts as a file name.
    // After "--" everything does, so a name such as "-site.cfg" can be given.
    if (options_end || arg.size() < 2 || arg[0] != '-')
      files.push_back(arg);
    else if (arg == "--")
      options_end = true;
    else if (!TakeOption(args, i, options, error))
      return false;
  }
  // With --help no file is needed and config_file stays empty, so the caller must look at `help`
  // before using the rest. A bad option still fails in the loop, even beside --help.
  return options.help || CompleteOptions(files, options, error);
}

std::string BatchUsage() {
  return "Usage: selvaron --batch [OPTIONS] FILE.cfg\n"
         "\n"
         "Uploads every marked entry of FILE.cfg without a window or a display, and ends.\n"
         "\n" +
         BatchOptionsHelp();
}

// The limits and defaults in this text are typed out, not taken from kMaxParallel, kMaxRetries or
// the initial values in BatchOptions; a change to one of those needs the same change here.
std::string BatchOptionsHelp() {
  return "Options:\n"
         "  --parallel N      N logged-in connections (1 to 8, default 1) take the next\n"
         "                    marked entry in list order\n"
         "  --only-changed    skip a file the server holds with the same size and the\n"
         "                    same modification time (SIZE and MDTM, or SFTP's file\n"
         "                    attributes); on a server that keeps its own upload time,\n"
         "                    a time not older than the local one; every upload sets\n"
         "                    the server file's time to the local one where it can\n"
         "  --mkdir           create a missing server directory, level by level\n"
         "  --retries N       send a file again after a transient failure (connection\n"
         "                    lost, time-out, 4xx reply), up to N times (0 to 10,\n"
         "                    default 3) after pauses of 1, 2, 4... s, reconnecting and\n"
         "                    resuming with REST where an FTP server offers it and\n"
         "                    the local file has not changed since\n"
         "  --atomic          upload each file under a temporary dot name in its\n"
         "                    directory and rename it over the old file only once it\n"
         "                    arrived whole; a failed upload leaves the old file as it was\n"
         "  --verify          after each upload compare the server's size (SIZE) and,\n"
         "                    where the server offers one, its hash (XSHA256, HASH,\n"
         "                    XSHA1, XMD5) with the local file's, computed as it is\n"
         "                    sent; the uploaded line says what was compared, and a\n"
         "                    mismatch or a hash that could not be compared fails the file\n"
         "  --active          FTP data connections in active mode (PORT), falling back\n"
         "                    to passive mode where the server cannot connect back;\n"
         "                    passive mode (PASV) otherwise, active where the server\n"
         "                    refuses PASV and EPSV\n"
         "  --no-pipelining   wait for each reply before the next command; otherwise,\n"
         "                    on passive data connections without TLS, a store sends\n"
         "                    its command, data and the next file's PASV without\n"
         "                    waiting (a server that mishandles that is spared it for\n"
         "                    the rest of the run, and the file goes again); --only-changed\n"
         "                    then also asks about many files at once where each\n"
         "                    answer names its file (MLST)\n"
         "  --log FILE        append the whole session (every command and reply of every\n"
         "                    connection, passwords masked) and the results to FILE\n"
         "  --dry-run         connect and log in, print what would be uploaded, send\n"
         "                    nothing else\n"
         "  --password-stdin  read the password from the first line of standard input,\n"
         "                    at most 255 bytes, without echo on a terminal (otherwise\n"
         "                    the keyring's; none is ever asked for)\n"
         "  --trust-fingerprint SHA256:...\n"
         "                    trust the server certificate with this SHA-256 fingerprint\n"
         "                    for this run although the system does not (self-signed,\n"
         "                    private CA, expired, other name); certificates trusted\n"
         "                    always in the windows (known_hosts) are trusted here too;\n"
         "                    for an sftp:// server, the host key with this fingerprint\n"
         "                    as ssh-keygen -l prints it (keys in ~/.ssh/known_hosts and\n"
         "                    those trusted always in the windows are trusted anyway)\n"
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
         "     an invalid port in the server setting, no password, connection or log-in\n"
         "     refused, TLS refused or the server's certificate not trusted (its\n"
         "     fingerprint is printed)\n";
}
