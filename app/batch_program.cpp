// The batch mode from the command line: options, the application object
// (Qt Core only), the configuration file, the password, then the run.
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "app/batch_run.h"
#include "app/password_input.h"
#include "app/site_file_failure.h"
#include "app/terminal_text.h"
#include "model/config_file.h"
#include "model/config_header.h"
#include "model/server_address.h"
#include "model/text_field.h"
#include "platform/credential_store.h"
#include "platform/file_system.h"

namespace {

constexpr size_t kMaxPassword = sizeof(CONFIG_HEADER::password) - 1;

// Reads the password of --password-stdin; false, with the reason said, when
// there is none to use.
bool TakePasswordFromStdin(std::string& password) {
  switch (ReadPasswordLine(STDIN_FILENO, kMaxPassword, password)) {
    case PasswordRead::kOk:
      return true;
    case PasswordRead::kNothing:
      PrintNote(stderr, "--password-stdin: no password on standard input");
      return false;
    case PasswordRead::kTooLong:
      PrintNote(stderr, "--password-stdin: the password is longer than " + std::to_string(kMaxPassword) +
                            " bytes, more than the settings can hold");
      return false;
    case PasswordRead::kFailed:
      PrintNote(stderr, std::string("--password-stdin: cannot read standard input: ") + std::strerror(errno));
      return false;
  }
  return false;
}

// Reads the options; the exit code when they end the program here (a usage
// error, or --help).
std::optional<int> TakeOptions(int argc, char** argv, BatchOptions& options) {
  std::vector<std::string> args(argv + 2, argv + argc);
  std::string error;
  if (!ParseBatchOptions(args, options, error)) {
    PrintNote(stderr, error);
    std::fprintf(stderr, "\n%s", BatchUsage().c_str());
    return kBatchExitCouldNotRun;
  }
  if (options.help) {
    std::fputs(BatchUsage().c_str(), stdout);
    return kBatchExitOk;
  }
  return std::nullopt;
}

// The configuration file, with something marked to upload and a server
// setting that can be connected to; nothing, with the reason said, otherwise.
std::optional<ServerAddress> ReadJob(const BatchOptions& options, CONFIG_HEADER& settings, CONFIG_LIST& list) {
  const std::string path = ResolveAgainst(StartDirectory, options.config_file);
  if (const ConfigReadResult read = ReadConfigFileExplained(path, settings, list); read != ConfigReadResult::kRead) {
    PrintNote(stderr, SiteFileFailure(options.config_file, read));
    return std::nullopt;
  }
  if (CountMarked(list) == 0) {
    PrintNote(stderr, options.config_file + ": Keine Dateien zum Upload markiert!");
    return std::nullopt;
  }
  ServerAddress server = ParseServerAddress(FieldText(settings.server));
  if (server.invalid_port) {
    PrintNote(stderr, options.config_file + ": invalid port in the server setting \"" + FieldText(settings.server) +
                          "\" (a number from 1 to 65535)");
    return std::nullopt;
  }
  return server;
}

// A user to log in as, and a password unless an SSH server may take the
// user's key instead (it says so if not); false, with the reason said.
bool HasLogIn(const BatchOptions& options, const CONFIG_HEADER& settings, const ServerAddress& server) {
  if (FieldEmpty(settings.user)) {
    PrintNote(stderr, options.config_file + " names no user");
    return false;
  }
  if (FieldEmpty(settings.password) && server.security != ServerSecurity::kSsh) {
    PrintNote(stderr, "no password for " + options.config_file +
                          ": the keyring holds none; give it with --password-stdin");
    return false;
  }
  return true;
}

}  // namespace

int RunBatchProgram(int argc, char** argv) {
  BatchOptions options;
  if (const std::optional<int> exit_code = TakeOptions(argc, argv, options)) return *exit_code;
  // No window and no display: the client and the model need only Qt Core.
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  QCoreApplication app(qt_argc, qt_argv);

  std::string password;
  if (options.password_stdin) {
    if (!TakePasswordFromStdin(password)) return kBatchExitCouldNotRun;
    // The keyring is not asked: the password given is the one to use.
    SetCredentialStore(std::make_unique<MemoryCredentialStore>());
  }
  CONFIG_HEADER settings{};
  CONFIG_LIST list;
  const std::optional<ServerAddress> server = ReadJob(options, settings, list);
  if (!server) return kBatchExitCouldNotRun;
  if (options.password_stdin) SetFieldText(settings.password, password);
  if (!HasLogIn(options, settings, *server)) return kBatchExitCouldNotRun;
  BatchStreams streams;
  streams.progress = ::isatty(STDERR_FILENO) == 1;
  return RunBatchUpload(options, settings, list, streams);
}
